#pragma once
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;

// The title bar of the general settings pages (back button and title) above a body widget.
class SettingsPageFrame {
public:
    // Lays out `page` as title bar + body and returns the body to fill.
    static QWidget* wrap(QWidget* page, const QString& title);
    // The page's title label, for pages that want to restyle it.
    static QLabel* titleLabel(QWidget* page);
    // How a page leaves; the navigator installs its pop here.
    static std::function<void(QWidget*)>& backHandler();
};

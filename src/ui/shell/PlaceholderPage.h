#pragma once
#include <QWidget>
#include <functional>

// TEMPORARY: stands in for a page whose subsystem is not built yet; it shows the page's
// title and nothing else. Each is replaced by the real page when that subsystem lands.
class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderPage(std::function<QString()> title, QWidget* parent = nullptr);
    QString title() const;

private:
    std::function<QString()> title_;
};

#pragma once
#include <QList>
#include <QString>
#include <QToolButton>
#include <functional>

class QMenu;

// The "more" button of a page's app bar: a menu of entries, opened under the button's right
// edge; choosing an entry runs `run` with its value, closing the menu does nothing.
class PageMenuButton : public QToolButton {
    Q_OBJECT
public:
    struct Entry {
        const char* icon;
        QString label;
        QString value;
    };
    PageMenuButton(const QList<Entry>& entries, std::function<void(const QString&)> run, QWidget* parent = nullptr);
    QMenu* menu() const { return menu_; }

private:
    QMenu* menu_;
};

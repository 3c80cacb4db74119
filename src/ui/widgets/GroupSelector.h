#pragma once
#include <QMargins>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QHBoxLayout;
class QToolButton;
class QPushButton;

// The row of group chips above lists whose entries carry a group name, with an optional menu
// of bulk actions (or a menu button supplied by the page). Draws nothing for at most one group.
class GroupSelector : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QStringList groups;
        QString selectedGroup;
        std::function<void(const QString&)> onSelected;
        std::optional<QMargins> padding;
        std::function<void()> onEnableAll, onDisableAll, onExport, onImport;
        QWidget* menuButton = nullptr; // taken over by the selector
    };
    explicit GroupSelector(Params params, QWidget* parent = nullptr);

    // The chips in their shown order, and the menu (none when not offered).
    QList<QPushButton*> chips() const { return chips_; }
    QToolButton* ownMenuButton() const { return menu_; }
    QStringList menuEntries() const; // entry keys: enable, disable, export, import
    void triggerMenuEntry(const QString& key);

private:
    Params p_;
    QList<QPushButton*> chips_;
    QToolButton* menu_ = nullptr;
};

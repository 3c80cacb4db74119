/*
 * The constructor builds everything: a scrolling strip with one chip per distinct group and,
 * beside it, either the page's menu button or a menu of the bulk actions that have a callback. A
 * click on another group reports it through onSelected but changes neither selectedGroup nor the
 * checked chip, so a new selection shows in a selector built with it. The menu functions work on
 * the selector's own menu alone.
 */
#include "ui/widgets/GroupSelector.h"

#include "core/l10n/Tx.h"
#include "core/util/GroupOrder.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

GroupSelector::GroupSelector(Params params, QWidget* parent)
    : QWidget(parent), p_(std::move(params))
{
    QStringList unique = p_.groups;
    unique.removeDuplicates();
    if (unique.size() <= 1) {
        // The button was handed over with the parameters, so it is disposed of here too, where no
        // row exists to hold it.
        if (p_.menuButton) p_.menuButton->deleteLater();
        setFixedSize(0, 0);
        return;
    }
    auto* row = new QHBoxLayout(this);
    const QMargins pad = p_.padding.value_or(QMargins(16, 8, 16, 8));
    row->setContentsMargins(pad);
    row->setSpacing(0);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(true);
    auto* strip = new QWidget(scroll);
    auto* chipsRow = new QHBoxLayout(strip);
    chipsRow->setContentsMargins(0, 0, 0, 0);
    chipsRow->setSpacing(8);
    for (const QString& name : GroupOrder::sorted(unique)) {
        auto* chip = new QPushButton(name, strip);
        chip->setCheckable(true);
        chip->setChecked(name == p_.selectedGroup);
        chip->setStyleSheet(QStringLiteral(
            "QPushButton{border:1px solid palette(mid);border-radius:14px;padding:4px 12px;}"
            "QPushButton:checked{background:palette(highlight);color:palette(highlighted-text);}"));
        connect(chip, &QPushButton::clicked, this, [this, chip, name] {
            // A selected chip cannot be unselected here.
            if (name == p_.selectedGroup) {
                chip->setChecked(true);
                return;
            }
            // The click has already checked this chip. That is undone before the callback, so the
            // checked chip keeps matching selectedGroup.
            chip->setChecked(false);
            if (p_.onSelected) p_.onSelected(name);
        });
        chipsRow->addWidget(chip);
        chips_.append(chip);
    }
    chipsRow->addStretch();
    scroll->setWidget(strip);
    // Taken from the strip's hint, so the chips must have been added before this.
    scroll->setFixedHeight(strip->sizeHint().height() + 4);
    row->addWidget(scroll, 1);

    // The page's button takes precedence: with one given, the bulk callbacks get no menu here.
    if (p_.menuButton) {
        p_.menuButton->setParent(this);
        row->addWidget(p_.menuButton);
    } else if (p_.onEnableAll || p_.onDisableAll || p_.onExport || p_.onImport) {
        menu_ = new QToolButton(this);
        menu_->setText(QStringLiteral("⋮"));
        menu_->setAutoRaise(true);
        menu_->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(menu_);
        // cb points at the callback inside p_, which lives as long as the selector; the
        // connections below use the selector as context and so end with it.
        struct Entry { const char* key; const char* icon; const char* en; const char* zh; std::function<void()>* cb; };
        const Entry entries[] = {{"enable", "✔", "Enable All", "启用全部", &p_.onEnableAll},
                                 {"disable", "✖", "Disable All", "禁用全部", &p_.onDisableAll},
                                 {"export", "⬇", "Export", "导出", &p_.onExport},
                                 {"import", "⬆", "Import", "导入", &p_.onImport}};
        for (const Entry& e : entries) {
            if (!*e.cb) continue;
            QAction* a = menu->addAction(QString::fromUtf8(e.icon) + QStringLiteral("  ") + tx(e.en, e.zh));
            // The key identifies the entry independently of the translated label; menuEntries and
            // triggerMenuEntry read it back.
            a->setData(QString::fromLatin1(e.key));
            auto* cb = e.cb;
            connect(a, &QAction::triggered, this, [cb] { if (*cb) (*cb)(); });
        }
        menu_->setMenu(menu);
        row->addWidget(menu_);
    }
}

QStringList GroupSelector::menuEntries() const
{
    QStringList out;
    // There is no own menu with at most one group, with the page's button or without callbacks;
    // the list is then empty.
    if (!menu_ || !menu_->menu()) return out;
    for (QAction* a : menu_->menu()->actions()) out << a->data().toString();
    return out;
}

void GroupSelector::triggerMenuEntry(const QString& key)
{
    if (!menu_ || !menu_->menu()) return;
    for (QAction* a : menu_->menu()->actions())
        if (a->data().toString() == key) a->trigger();
}

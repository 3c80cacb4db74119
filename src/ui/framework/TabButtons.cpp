#include "ui/framework/TabButtons.h"

#include "ui/framework/AccessibleNames.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

namespace {
const char* const kStrip = "kivelTabStrip";
const char* const kTab = "kivelPageTab";

class PageTabAccessible : public QAccessibleWidget {
public:
    explicit PageTabAccessible(QAbstractButton* b) : QAccessibleWidget(b, QAccessible::PageTab) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && button()->accessibleName().isEmpty())
            return AccessibleNames::withoutMnemonic(button()->text()).trimmed();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = button()->isChecked();
        return s;
    }
    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (button()->isEnabled()) names.prepend(pressAction());
        return names;
    }
    void doAction(const QString& name) override
    {
        if (name == pressAction()) button()->click();
        else QAccessibleWidget::doAction(name);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* factory(const QString&, QObject* object)
{
    auto* w = qobject_cast<QWidget*>(object);
    if (!w) return nullptr;
    if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->property(kTab).toBool()) return new PageTabAccessible(b);
    if (w->property(kStrip).toBool()) return new QAccessibleWidget(w, QAccessible::PageTabList);
    return nullptr;
}

// The arrows go from tab to tab round the strip and choose the tab they reach, keeping the focus
// (and its frame) on it; Tab and Shift+Tab leave the strip.
class StripKeys : public QObject {
public:
    StripKeys(QButtonGroup* group, QObject* parent) : QObject(parent), group_(group) {}

    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() != QEvent::KeyPress || !group_) return false;
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->modifiers() & ~Qt::KeypadModifier) return false;
        int step = 0;
        switch (k->key()) {
        case Qt::Key_Left:
        case Qt::Key_Up: step = -1; break;
        case Qt::Key_Right:
        case Qt::Key_Down: step = 1; break;
        default: return false;
        }
        auto* from = qobject_cast<QAbstractButton*>(o);
        const QList<QAbstractButton*> tabs = group_->buttons();
        const int at = int(tabs.indexOf(from));
        if (at < 0) return false;
        const int n = int(tabs.size());
        for (int i = 1; i < n; ++i) {
            QAbstractButton* to = tabs[((at + step * i) % n + n) % n];
            if (!to->isEnabled() || to->isHidden()) continue;
            const QPointer<QAbstractButton> target(to);
            // Chosen first: only the current tab takes the focus (and wears the frame); choosing it
            // may also have moved the focus (a page that shows takes it), which comes back here.
            to->click();
            if (target && target->isVisible()) target->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            break;
        }
        return true;
    }

private:
    QPointer<QButtonGroup> group_;
};

// The current tab is the strip's one Tab stop.
void stopOnCurrent(QButtonGroup* group)
{
    for (QAbstractButton* b : group->buttons()) {
        const Qt::FocusPolicy p = b->focusPolicy();
        b->setFocusPolicy(b->isChecked() ? Qt::FocusPolicy(p | Qt::TabFocus) : Qt::FocusPolicy(p & ~Qt::TabFocus));
    }
}

// Assistive technology that runs asks what a widget is as soon as it changes (its text set, its
// check); an answer given before the widget was marked is dropped so the next one is asked anew.
void forgetAnswerOtherThan(QWidget* w, QAccessible::Role role)
{
    if (QAccessibleInterface* known = QAccessible::queryAccessibleInterface(w); known && known->role() != role)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(known));
}

void announceSelected(QAbstractButton* b)
{
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent e(b, changed);
    QAccessible::updateAccessibility(&e);
}
}

void TabButtons::install(QWidget* strip, QButtonGroup* group)
{
    static const bool factoryInstalled = (QAccessible::installFactory(factory), true);
    Q_UNUSED(factoryInstalled);
    strip->setProperty(kStrip, true);
    forgetAnswerOtherThan(strip, QAccessible::PageTabList);
    auto* keys = new StripKeys(group, strip);
    for (QAbstractButton* b : group->buttons()) {
        b->setProperty(kTab, true);
        forgetAnswerOtherThan(b, QAccessible::PageTab);
        b->installEventFilter(keys);
    }
    stopOnCurrent(group);
    QObject::connect(group, &QButtonGroup::buttonToggled, strip, [group](QAbstractButton* b, bool) {
        stopOnCurrent(group);
        announceSelected(b);
    });
}

#include "ui/framework/FocusRing.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QDialog>
#include <QFocusEvent>
#include <QFocusFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

namespace {
QPointer<QFocusFrame>& frame()
{
    static QPointer<QFocusFrame> f;
    return f;
}

bool framed(const QWidget* w)
{
    if (!w || w->isWindow() || !w->parentWidget() || FocusRing::marksItself(w)) return false;
    // Containers that only hold the focus for their page (a page, a question's backdrop, a
    // sheet) take it from the program with no focus policy, or say so.
    if (w->focusPolicy() == Qt::NoFocus || w->property("kivelFocusTrap").toBool()) return false;
    return !qobject_cast<const QDialog*>(w);
}

// The control the frame was last drawn around: a window that comes back draws it again there.
QPointer<QWidget>& lastFramed()
{
    static QPointer<QWidget> w;
    return w;
}

// Drops the frame; it leaves the page it sat in, so it is part of no page while unused.
void drop()
{
    if (QFocusFrame* f = frame()) {
        f->setWidget(nullptr);
        f->setParent(nullptr);
    }
}

void follow(QWidget* now, Qt::FocusReason reason)
{
    QPointer<QFocusFrame>& f = frame();
    // A click shows no frame, nor the focus a window hands its first control when it opens.
    const bool byKeyboard = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason
                            || reason == Qt::ShortcutFocusReason || reason == Qt::OtherFocusReason
                            || (reason == Qt::ActiveWindowFocusReason && now == lastFramed());
    if (!framed(now) || !byKeyboard) {
        if (reason != Qt::ActiveWindowFocusReason) lastFramed() = nullptr;
        drop();
        return;
    }
    lastFramed() = now;
    // Made again when the parent it last sat in took it along.
    if (!f) {
        f = new QFocusFrame;
        f->setObjectName(QStringLiteral("focusRing"));
    }
    f->setWidget(now);
    f->raise();
}

class FocusWatch : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::FocusIn) {
            auto* w = qobject_cast<QWidget*>(o);
            if (w && w == QApplication::focusWidget()) follow(w, static_cast<QFocusEvent*>(e)->reason());
        }
        return false;
    }
};
}

void FocusRing::install()
{
    static FocusWatch* watch = nullptr;
    if (watch || !qApp) return;
    watch = new FocusWatch(qApp);
    qApp->installEventFilter(watch);
    QObject::connect(qApp, &QApplication::focusChanged, watch, [](QWidget*, QWidget* now) {
        if (!now) drop();
    });
}

QWidget* FocusRing::current()
{
    QFocusFrame* f = frame();
    return f && f->isVisible() ? f->widget() : nullptr;
}

bool FocusRing::marksItself(const QWidget* w)
{
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QTextEdit*>(w);
}

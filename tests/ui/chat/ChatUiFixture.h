#pragma once
// A window with a navigator and a message host, so chat widgets can show dialogs and toasts.
#include "core/store/PathUtils.h"
#include "support/QtPrinters.h"
#include "support/RecordingPlatform.h"
#include "support/TestEnvironment.h"
#include "support/TaskRunner.h"
#include "support/UiTestHelpers.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/shell/ToastUtils.h"

#include <QClipboard>
#include <QLabel>
#include <QMouseEvent>
#include <gtest/gtest.h>

struct ChatUiFixture : ::testing::Test {
    QWidget window;
    Navigator* nav = new Navigator(&window);
    ToastHost* toasts = new ToastHost(&window);

    void SetUp() override
    {
        PathUtils::init();
        window.resize(420, 800);
        nav->resize(420, 800);
        Navigator::setRoot(nav);
        ToastUtils::setHost(toasts);
        nav->registerRoute("/", [](const QVariant&) { return new QLabel("home"); });
        auto t = nav->pushNamed("/");
        window.show();
    }
    void TearDown() override
    {
        ToastUtils::setHost(nullptr);
        Navigator::setRoot(nullptr);
    }
    PopupDialog* dialog() const { return nav->topDialog(); }
    // A page on top of the navigator; the widget lives as long as the page.
    template<typename W>
    W* show(W* page)
    {
        auto t = nav->push(page);
        QCoreApplication::processEvents();
        return page;
    }
};

// A left click at `pos` (widget coordinates), delivered like a real one to the widget under it.
inline void click(QWidget* w, QPoint pos = QPoint(5, 5))
{
    QWidget* target = w->childAt(pos);
    if (!target) target = w;
    const QPointF p(target->mapFrom(w, pos)), g = w->mapToGlobal(QPointF(pos));
    QMouseEvent press(QEvent::MouseButtonPress, p, g, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, p, g, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

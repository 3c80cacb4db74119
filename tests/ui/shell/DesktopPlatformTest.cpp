#include "ui/shell/DesktopPlatform.h"
#include "support/TaskRunner.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

TEST(DesktopPlatform, TextSharesGoToTheClipboardAndAFileShareWithoutFilesSharesItsText)
{
    QWidget window;
    installDesktopPlatform(&window);
    EXPECT_EQ(Platform::sharer().shareText("hello", "subject"), ShareStatus::success);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "hello");
    EXPECT_EQ(Platform::sharer().shareFiles({}, "s", "fallback text"), ShareStatus::success);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "fallback text");
    EXPECT_EQ(Platform::sharer().shareFiles({}, "s", ""), ShareStatus::unavailable);
}

TEST(DesktopPlatform, WindowBackendMovesResizesCentresAndReportsEndedMoves)
{
    QWidget window;
    auto backend = std::make_unique<WidgetWindowBackend>(&window);
    WidgetWindowBackend& b = *backend;
    b.setSize(QSize(400, 600));
    EXPECT_EQ(b.size(), QSize(400, 600));
    b.setAlwaysOnTop(true);
    EXPECT_TRUE(b.isAlwaysOnTop());
    b.showAndFocus();
    EXPECT_TRUE(window.isVisible()) << "still shown after the flag change";
    int moves = 0, resizes = 0;
    QObject::connect(&b, &WindowBackend::moveEnded, [&] { ++moves; });
    QObject::connect(&b, &WindowBackend::resizeEnded, [&] { ++resizes; });
    b.setPosition(QPoint(30, 40));
    b.setPosition(QPoint(31, 41));
    b.setSize(QSize(420, 610));
    ASSERT_TRUE(waitUntil([&] { return moves > 0 && resizes > 0; }, 3000));
    QCoreApplication::processEvents();
    EXPECT_EQ(moves, 1) << "a burst of moves ends once";
    EXPECT_EQ(resizes, 1);
    b.setAlwaysOnTop(false);
    EXPECT_FALSE(b.isAlwaysOnTop());
    b.center();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(std::abs(b.position().x() + 210 - area.center().x()), 2);
}

#include "core/common/KivelError.h"
#include "core/shell/AppErrorHandler.h"
#include "core/store/Preferences.h"
#include "support/TaskRunner.h"

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

TEST(AppErrorHandler, OnlyTextsHoldingBothMarkersAreFiltered)
{
    EXPECT_TRUE(AppErrorHandler::isFiltered("LateInitializationError: Field '_server' has not been initialized."));
    EXPECT_FALSE(AppErrorHandler::isFiltered("Field '_server' has not been initialized"));
    EXPECT_FALSE(AppErrorHandler::isFiltered("LateInitializationError: Field 'x'"));
    EXPECT_FALSE(AppErrorHandler::isFiltered(""));
}

TEST(AppErrorHandler, UncaughtErrorsReachTheToastOnlyOnceTheRootIsUpAndWithoutKeys)
{
    Preferences::instance().setString(
        "api_configs", R"([{"name":"a","apiKey":"sk-verysecretkey1234"},{"name":"b","apiKey":""},{"name":"c"}])");
    QStringList toasts;
    AppErrorHandler::uncaught("before the root: sk-verysecretkey1234");
    EXPECT_TRUE(toasts.isEmpty());

    AppErrorHandler::setToastSink([&](const QString& t) { toasts << t; });
    AppErrorHandler::uncaught("request failed: Bearer sk-verysecretkey1234 rejected");
    AppErrorHandler::uncaught("Field '_server' LateInitializationError");
    AppErrorHandler::uncaught("only _server here");
    ASSERT_EQ(toasts.size(), 2);
    EXPECT_EQ(toasts[0], "Application error: request failed: Bearer *** rejected");
    EXPECT_EQ(toasts[1], "Application error: only _server here");
}

TEST(AppErrorHandler, DetachedCoroutineFailuresAreUncaughtErrors)
{
    QStringList toasts;
    AppErrorHandler::setToastSink([&](const QString& t) { toasts << t; });
    AppErrorHandler::spawn([]() -> QCoro::Task<void> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        throw KivelError("boom");
    }());
    ASSERT_TRUE(waitUntil([&] { return !toasts.isEmpty(); }));
    EXPECT_EQ(toasts.first(), "Application error: boom");
}

TEST(AppErrorHandler, ScrubbingSurvivesAnUnreadableConfigurationList)
{
    Preferences::instance().setString("api_configs", "not json");
    EXPECT_EQ(AppErrorHandler::scrubSecrets("plain text"), "plain text");
}

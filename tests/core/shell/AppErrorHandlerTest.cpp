/*
 * Follows an error from the place where it is raised to the toast the user sees. Text passes a
 * filter that drops one known kind of message, then has stored secrets replaced by asterisks, and
 * reaches a sink that has to be set first. The secrets come from the preferences and the MCP
 * server table, so each test stores its own before it reports or scrubs a text. Coroutines started
 * through spawn end up on the same path when they throw.
 */
#include "core/common/KivelError.h"
#include "core/shell/AppErrorHandler.h"
#include "core/store/DbService.h"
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
    // The empty and the absent key matter: replacing an empty text would scatter asterisks through
    // the whole message, so such entries must be passed over.
    Preferences::instance().setString(
        "api_configs", R"([{"name":"a","apiKey":"sk-verysecretkey1234"},{"name":"b","apiKey":""},{"name":"c"}])");
    QStringList toasts;
    AppErrorHandler::uncaught("before the root: sk-verysecretkey1234");
    EXPECT_TRUE(toasts.isEmpty());

    AppErrorHandler::setToastSink([&](const QString& t) { toasts << t; });
    AppErrorHandler::uncaught("request failed: Bearer sk-verysecretkey1234 rejected");
    // Both markers are present, though in reverse order, so this one is dropped. The next text
    // holds a single marker and is shown, which makes two toasts out of three calls.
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
    // The sleep suspends the coroutine, so the exception comes after spawn has returned and no
    // caller is left to catch it. The lambda captures nothing, since the lambda object itself is
    // gone by the time the body resumes.
    AppErrorHandler::spawn([]() -> QCoro::Task<void> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        throw KivelError("boom");
    }());
    ASSERT_TRUE(waitUntil([&] { return !toasts.isEmpty(); }));
    EXPECT_EQ(toasts.first(), "Application error: boom");
}

TEST(AppErrorHandler, ScrubbingSurvivesAnUnreadableConfigurationList)
{
    // Scrubbing runs while another error is being reported, so a list that does not parse must not
    // raise a second one.
    Preferences::instance().setString("api_configs", "not json");
    EXPECT_EQ(AppErrorHandler::scrubSecrets("plain text"), "plain text");
}

TEST(AppErrorHandler, ScrubbingHidesEveryStoredSecret)
{
    Json configs = Json::array();
    configs.push_back(Json{{"id", "a"}, {"apiKey", "sk-main-0001"}, {"imageApiKey", "img-key-0002"}, {"speechApiKey", "tts-key-0003"},
                           {"asrApiKey", "asr-key-0004"}, {"embeddingApiKey", "emb-key-0005"}, {"summaryApiKey", "sum-key-0006"},
                           {"visionApiKey", "vis-key-0007"}, {"chatModel", "gpt-4o-mini"}});
    // The value "default" is a placeholder and not a secret: the word has to survive in the
    // scrubbed text below, as does the model name.
    configs.push_back(Json{{"id", "b"}, {"apiKey", "sk-second-0008"}, {"summaryApiKey", "default"}});
    Preferences::instance().setString("api_configs", qs(configs.dump()));
    Preferences::instance().setString("moments_unsplash_access_key", "unsplash-0009");
    DbService().insertMcpServer(Json{{"id", "m1"}, {"name", "tools"}, {"url", "http://127.0.0.1:9/mcp"},
                                     {"headers", R"({"Authorization":"Bearer mcp-token-0010","X-Api-Key":"mcp-key-0011"})"},
                                     {"is_active", 1}, {"created_at", "2024-01-01T00:00:00.000"}, {"updated_at", "2024-01-01T00:00:00.000"}});
    const QString text = QStringLiteral(
        "sk-main-0001 img-key-0002 tts-key-0003 asr-key-0004 emb-key-0005 sum-key-0006 vis-key-0007 sk-second-0008 "
        "unsplash-0009 Authorization: Bearer mcp-token-0010 mcp-key-0011 model gpt-4o-mini default");
    // The whole header value "Bearer mcp-token-0010" turns into one mark, so the word Bearer goes
    // too. The token is also hidden when it stands without that word, as the next check shows.
    EXPECT_EQ(AppErrorHandler::scrubSecrets(text).toStdString(),
              "*** *** *** *** *** *** *** *** *** Authorization: *** *** model gpt-4o-mini default");
    EXPECT_EQ(AppErrorHandler::scrubSecrets("token mcp-token-0010 alone").toStdString(), "token *** alone");
}

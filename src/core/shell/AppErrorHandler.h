#pragma once
#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <functional>

// The three last-resort error handlers of the application. Uncaught errors (exceptions that
// escape an event handler or a detached coroutine) become the error toast
// "Application error: " + text once the root view is on screen; before, they are only logged.
// Framework errors (a page that fails while it is built) and platform errors are logged.
// The MCP client's known late-initialisation error is dropped by all three. Texts are
// cleaned of configured API keys before they are logged or shown.
class AppErrorHandler {
public:
    // True for the MCP client's late-initialisation error, which is harmless.
    static bool isFiltered(const QString& text);
    // The text with every stored secret (see storedSecrets) replaced by "***".
    static QString scrubSecrets(const QString& text);
    // Every secret the user stored: each configuration's keys of every purpose, the photo
    // search key and the MCP servers' header values; longest first.
    static QStringList storedSecrets();

    static void uncaught(const QString& text, const QString& stack = QString());
    static void frameworkError(const QString& text, const QString& stack = QString());
    static void platformError(const QString& text, const QString& stack = QString());
    static void uncaught(const std::exception_ptr& error);

    // Where uncaught errors are shown once the root view is up (the toast host sets it).
    static void setToastSink(std::function<void(const QString&)> sink);
    // Installed late in start-up; before that these two errors are only logged plainly.
    static void installFrameworkAndPlatformHandlers();

    // Runs a coroutine that nobody awaits; whatever it throws reaches `uncaught`.
    static void spawn(QCoro::Task<void> task);
};

#pragma once
#include "core/ai/ApiConfig.h"
#include "core/common/Json.h"
#include "core/livepage/LivePageJsError.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class LivePageBridge;

// The one object a page's transport talks to: `invoke` runs a named handler with the
// arguments as JSON text and `reply` hands back its result as JSON text under the call's id.
// It offers nothing else, so a page reaches no more than the handlers.
class LivePageBridgeEndpoint : public QObject {
    Q_OBJECT
public:
    explicit LivePageBridgeEndpoint(LivePageBridge* bridge);
    Q_INVOKABLE void invoke(const QString& callId, const QString& name, const QString& argsJson);
Q_SIGNALS:
    void reply(const QString& callId, const QString& resultJson);

private:
    LivePageBridge* bridge_;
};

// The application's half of one open LivePage overlay: the page shown now, its environment,
// the collected script errors and the handlers of the page's script namespace. Widget-free:
// the overlay widget loads `injectedHtml()` and lists `jsErrors()`.
//
// Rows the page keeps are the conversation's notebook rows (chat id "0" without a
// conversation). Pages may read every category but write only categories that start with
// "livepage", so a page cannot rewrite the notebooks the model keeps.
class LivePageBridge : public QObject {
    Q_OBJECT
public:
    struct Page {
        QString slug, name, htmlCode;
        Json data = Json::object();
    };
    struct Options {
        Page page;
        std::optional<QString> chatId;
        std::optional<Json> chatEnvironment; // {"role", "mask"}
        std::optional<ApiConfig> api;
    };
    explicit LivePageBridge(Options options, QObject* parent = nullptr);
    ~LivePageBridge() override;

    // Builds the environment (global variables, role and persona, the newest 10 messages) and
    // prepares the first page. Never throws: on a failure the page gets the chat environment
    // alone and its own HTML and data.
    void loadEnvironmentVariables();
    bool isReady() const { return ready_; }
    // Numeric texts become numbers; other values stay.
    static Json parseNumericValues(const Json& map);
    QString injectDataToHtml(const QString& html, const Json& data) const;

    const Page& currentPage() const { return current_; }
    const QString& injectedHtml() const { return injectedHtml_; }
    const Json& mergedEnvironment() const { return environment_; }
    QString rowsChatId() const; // the conversation, or "0"
    const Options& options() const { return options_; }

    const QList<LivePageJsError>& jsErrors() const { return errors_; }
    void addJsError(const LivePageJsError& error);
    void clearJsErrors();

    LivePageBridgeEndpoint* endpoint() const { return endpoint_; }

    // Runs the named handler; unknown names give null. Never throws.
    QCoro::Task<Json> handle(QString name, Json args);

    // The handlers that need no network.
    Json kvdataGet(const Json& args);
    Json kvdataSet(const Json& args);
    Json kvdataDelete(const Json& args);
    Json kvdataList(const Json& args);
    Json jsError(const Json& args);
    Json livepageGo(const Json& args);

    static bool isWritableCategory(const QString& category);

Q_SIGNALS:
    void jsErrorsChanged();
    // The page was switched: load injectedHtml() into the same view.
    void pageSwitched();

private:
    Options options_;
    Page current_;
    Json environment_ = Json::object();
    QString injectedHtml_;
    bool ready_ = false;
    QList<LivePageJsError> errors_;
    LivePageBridgeEndpoint* endpoint_;
};

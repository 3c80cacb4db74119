#include "core/shell/AppErrorHandler.h"

#include "core/common/Json.h"
#include "core/common/KivelError.h"
#include "core/common/TestReset.h"
#include "core/store/DbService.h"
#include "core/store/Preferences.h"

#include <QDebug>
#include <algorithm>

namespace {
std::function<void(const QString&)>& sink()
{
    static std::function<void(const QString&)> s;
    return s;
}
bool& lateHandlers()
{
    static bool b = false;
    return b;
}
const bool registered = (TestReset::add([] { sink() = nullptr; lateHandlers() = false; }), true);

QString exceptionText(const std::exception_ptr& error)
{
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
    return QString();
}

QCoro::Task<void> guarded(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        AppErrorHandler::uncaught(std::current_exception());
    }
}
}

bool AppErrorHandler::isFiltered(const QString& text)
{
    return text.contains(QLatin1String("_server")) && text.contains(QLatin1String("LateInitializationError"));
}

QStringList AppErrorHandler::storedSecrets()
{
    QStringList out;
    auto add = [&out](QString v) {
        v = v.trimmed();
        // Values this short are no key, and replacing them would garble the text.
        if (v.size() >= 5 && v != QLatin1String("default")) out << v;
    };
    // Every key of every configuration: the main one and the image, speech, recognition,
    // embedding, summary and vision ones.
    const Json list = parseJsonOr(Preferences::instance().string(QStringLiteral("api_configs")), Json::array());
    if (list.is_array()) {
        for (const Json& c : list) {
            if (!c.is_object()) continue;
            for (const auto& [name, value] : c.items()) {
                const bool isKey = name == "apiKey" || (name.size() > 6 && name.compare(name.size() - 6, 6, "ApiKey") == 0);
                if (isKey && value.is_string()) add(qs(value.get<std::string>()));
            }
        }
    }
    add(Preferences::instance().string(QStringLiteral("moments_unsplash_access_key")));
    // MCP servers' header values carry their tokens ("Authorization: Bearer ...").
    try {
        for (const Json& server : DbService().getAllMcpServers()) {
            const Json headers = parseJsonOr(jsonString(server, "headers"), Json::object());
            if (!headers.is_object()) continue;
            for (const auto& [name, value] : headers.items()) {
                if (!value.is_string()) continue;
                const QString v = qs(value.get<std::string>());
                add(v);
                if (v.startsWith(QLatin1String("Bearer "), Qt::CaseInsensitive)) add(v.mid(7));
            }
        }
    } catch (const std::exception& e) {
        qWarning() << "AppErrorHandler: cannot read the MCP servers for scrubbing:" << e.what();
    }
    // Longest first, so a secret that contains another is removed whole.
    std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    out.removeDuplicates();
    return out;
}

QString AppErrorHandler::scrubSecrets(const QString& text)
{
    QString out = text;
    for (const QString& k : storedSecrets()) out.replace(k, QStringLiteral("***"));
    return out;
}

void AppErrorHandler::uncaught(const QString& rawText, const QString& stack)
{
    const QString text = scrubSecrets(rawText);
    if (isFiltered(text)) {
        qDebug() << "Filtered MCP late-initialisation error:" << text;
        return;
    }
    qWarning().noquote() << "Uncaught error:" << text << (stack.isEmpty() ? QString() : QStringLiteral("\n") + scrubSecrets(stack));
    if (sink()) sink()(QStringLiteral("Application error: ") + text);
}

void AppErrorHandler::frameworkError(const QString& rawText, const QString& stack)
{
    const QString text = scrubSecrets(rawText);
    if (isFiltered(text)) {
        qDebug() << "Filtered MCP late-initialisation error:" << text;
        return;
    }
    if (lateHandlers())
        qWarning().noquote() << "══╡ EXCEPTION CAUGHT WHILE BUILDING A VIEW ╞══\n" << text << "\n" << scrubSecrets(stack);
    else
        qWarning().noquote() << "View build error:" << text;
}

void AppErrorHandler::platformError(const QString& rawText, const QString& stack)
{
    const QString text = scrubSecrets(rawText);
    if (isFiltered(text)) {
        qDebug() << "Filtered MCP late-initialisation error:" << text;
        return;
    }
    qWarning().noquote() << "Platform error:" << text << scrubSecrets(stack);
}

void AppErrorHandler::uncaught(const std::exception_ptr& error) { uncaught(exceptionText(error)); }

void AppErrorHandler::setToastSink(std::function<void(const QString&)> s) { sink() = std::move(s); }

void AppErrorHandler::installFrameworkAndPlatformHandlers() { lateHandlers() = true; }

// The one place a task is left to run unawaited: `guarded` hands whatever it throws on.
void AppErrorHandler::spawn(QCoro::Task<void> task) { (void)guarded(std::move(task)); }

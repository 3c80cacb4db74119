#include "core/moments/MomentAutoScheduler.h"

#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/common/TestReset.h"
#include "core/l10n/Tx.h"
#include "core/moments/DbusNotifier.h"
#include "core/moments/MomentsAutoLog.h"
#include "core/moments/MomentsGenerationService.h"
#include "core/moments/MomentsManager.h"
#include "core/moments/MomentsSource.h"
#include "core/moments/SystemdUserTimer.h"
#include "core/store/PathUtils.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"

#include <QDir>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QLocale>
#include <QLockFile>
#include <QRegularExpression>
#include <cmath>

namespace {
// Tests start without the user's real timer and notifications; they put in their own fakes.
struct NoTask : MomentsBackgroundTask {
    void install() override {}
    void remove() override {}
};
struct NoNotifier : MomentsNotifier {
    void notify(const QString&, const QString&, qint64) override {}
};

MomentAutoScheduler::Services g_services;
bool g_initialized = false;
bool g_initializing = false;
bool g_again = false;
QString g_failure;
const bool registered = (TestReset::add([] {
                             g_services = {};
                             g_services.task = std::make_shared<NoTask>();
                             g_services.notifier = std::make_shared<NoNotifier>();
                             g_initialized = false;
                             g_initializing = false;
                             g_again = false;
                             g_failure.clear();
                         }),
                         true);

const QString P = QStringLiteral("MomentAutoScheduler - ");

void record(const QString& message) { MomentsAutoLog::log(message); }
void recordError(const QString& message, const QString& error) { MomentsAutoLog::log(QStringLiteral("[ERROR] ") + message + QLatin1Char(' ') + error); }
QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
bool exactlyTrue(const Json& obj, const char* key) { return obj.is_object() && obj.contains(key) && obj[key].is_boolean() && obj[key].get<bool>(); }

// The one rule of whether a role takes part in the background check: the check skips a role
// it says no to, and the timer is there only while it says yes to some role.
bool roleOn(const Json& autoConfig) { return exactlyTrue(autoConfig, "enabled"); }

bool anyRoleOn()
{
    StorageService storage;
    for (const Json& role : storage.getRoleConfigs()) {
        const QString id = jsonString(role, "id");
        if (!id.isEmpty() && roleOn(storage.getMomentsAutoConfig(id))) return true;
    }
    return false;
}

// Whether some role wants the periodic task; false, with the failure recorded, when the roles
// cannot be read.
bool readWanted(bool& wanted)
{
    try {
        wanted = anyRoleOn();
    } catch (const std::exception& e) {
        g_failure = errorText(e);
        recordError(P + tx("Initialization failed", "初始化失败"), g_failure);
        return false;
    }
    if (!wanted) record(P + tx("No role has automatic generation on, removing the background task", "没有角色启用自动生成,移除后台任务"));
    return true;
}

// Installs the periodic task while some role wants it, else takes it away; "" or why not.
QString registerTask(MomentsBackgroundTask& task, bool wanted)
{
    try {
        if (wanted) task.install();
        else task.remove();
        return QString();
    } catch (const std::exception& e) {
        const QString why = errorText(e);
        return why.isEmpty() ? QStringLiteral("?") : why;
    }
}

Json apiConfigFor(StorageService& storage, const Json& momentsConfig)
{
    if (momentsConfig.contains("selectedApiId") && momentsConfig["selectedApiId"].is_string()) {
        const QString id = jsonString(momentsConfig, "selectedApiId");
        for (const Json& c : storage.getApiConfigs())
            if (jsonString(c, "id") == id && !c.empty()) return c;
    }
    return storage.getDefaultApiConfig();
}

// Generation for one role: [] when there is nothing new or the model gave nothing; throws
// when the settings, the account or the store fail.
QCoro::Task<Json> generateForRole(QString roleId, Json role)
{
    Json added = Json::array();
    std::shared_ptr<AIService> service;
    try {
        StorageService storage;
        const Json cfg = storage.getMomentsConfig();
        auto manager = MomentsManager::obtain(roleId);
        const std::optional<QString> chatId = cfg.contains("selectedChatId") && cfg["selectedChatId"].is_string()
            ? std::optional(jsonString(cfg, "selectedChatId")) : std::nullopt;
        const Json messages = MomentsSource::collect(storage, roleId, jsonString(role, "name"), chatId,
                                                     int(jsonInt(cfg, "maxChatRecords", 20)), MomentsSource::cutOff(manager->moments()));
        if (messages.empty()) {
            record(P + tx("Role %1 has no new chat messages", "角色 %1 没有新的聊天记录").arg(roleId));
            co_return added;
        }
        const Json api = apiConfigFor(storage, cfg);
        service = MomentAutoScheduler::services().ai->createSummaryService(api);
        Json made;
        try {
            record(P + tx("Calling MomentsGenerationService to generate moments", "调用MomentsGenerationService生成朋友圈"));
            made = co_await MomentsGenerationService::generateMoments(api, messages, jsonBool(cfg, "enableImageGeneration"), role, service,
                                                                      jsonString(cfg, "unsplashAccessKey"));
        } catch (const std::exception& e) {
            recordError(P + tx("AI generation failed", "AI生成失败"), errorText(e));
            made = Json::array();
        }
        for (Json& m : made) {
            manager->addMoment(m);
            added.push_back(m);
        }
        record(P + tx("Generated %1 moments", "生成了 %1 条动态").arg(added.size()));
    } catch (const std::exception& e) {
        if (service) service->dispose();
        recordError(P + tx("Generating moments failed", "生成朋友圈失败"), errorText(e));
        throw;
    }
    if (service) service->dispose();
    co_return added;
}

void sendNotification(const Json& role, const Json& moments)
{
    const QString title = MomentAutoScheduler::notificationTitle(role);
    const QString body = MomentAutoScheduler::notificationBody(moments.empty() ? QString() : jsonString(moments[0], "content"));
    try {
        MomentAutoScheduler::services().notifier->notify(title, body, Clock::nowMs() / 1000);
        record(P + tx("Notification sent: ", "通知已发送: ") + title);
    } catch (const std::exception& e) {
        recordError(P + tx("Sending the notification failed", "发送通知失败"), errorText(e));
    }
}
}

void MomentAutoScheduler::setServices(Services services) { g_services = std::move(services); }

MomentAutoScheduler::Services MomentAutoScheduler::services()
{
    if (!g_services.ai) g_services.ai = std::make_shared<ChatAIFactory>();
    if (!g_services.notifier) g_services.notifier = std::make_shared<DbusNotifier>();
    if (!g_services.task) g_services.task = std::make_shared<SystemdUserTimer>();
    return g_services;
}

bool MomentAutoScheduler::isInitialized() { return g_initialized; }
QString MomentAutoScheduler::registrationFailure() { return g_failure; }

void MomentAutoScheduler::initialize()
{
    if (g_initialized) {
        record(P + tx("Already initialized, skipped", "已初始化,跳过"));
        return;
    }
    record(P + tx("Initializing", "开始初始化"));
    bool wanted = false;
    if (!readWanted(wanted)) return;
    const QString error = registerTask(*services().task, wanted);
    if (!error.isEmpty()) {
        g_failure = error;
        recordError(P + tx("Initialization failed", "初始化失败"), error);
        return;
    }
    g_initialized = true;
    g_failure.clear();
    record(P + tx("Initialized", "初始化完成"));
}

namespace {
// One registration off the UI thread; the outcome is written on the UI thread, and a change of
// the settings made meanwhile runs another once it ends.
void registerInBackground()
{
    bool wanted = false;
    if (!readWanted(wanted)) return;
    g_initializing = true;
    g_again = false;
    std::shared_ptr<MomentsBackgroundTask> task = MomentAutoScheduler::services().task;
    auto* watcher = new QFutureWatcher<QString>;
    QObject::connect(watcher, &QFutureWatcher<QString>::finished, watcher, [watcher] {
        watcher->deleteLater();
        if (!g_initializing) return; // the state was reset meanwhile (tests)
        g_initializing = false;
        const QString error = watcher->result();
        if (!error.isEmpty()) {
            g_failure = error;
            recordError(P + tx("Initialization failed", "初始化失败"), error);
        } else {
            g_initialized = true;
            g_failure.clear();
            record(P + tx("Initialized", "初始化完成"));
        }
        if (g_again) registerInBackground();
    });
    watcher->setFuture(QtConcurrent::run([task, wanted] { return registerTask(*task, wanted); }));
}
}

void MomentAutoScheduler::initializeInBackground()
{
    if (g_initializing) return;
    if (g_initialized) {
        record(P + tx("Already initialized, skipped", "已初始化,跳过"));
        return;
    }
    record(P + tx("Initializing", "开始初始化"));
    registerInBackground();
}

void MomentAutoScheduler::followSettings()
{
    if (g_initializing) {
        g_again = true;
        return;
    }
    registerInBackground();
}

QString MomentAutoScheduler::decimal(double v)
{
    QString s = QString::number(v, 'g', QLocale::FloatingPointShortest);
    if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e')) && !s.contains(QLatin1String("inf")) && !s.contains(QLatin1String("nan")))
        s += QStringLiteral(".0");
    return s;
}

bool MomentAutoScheduler::inWindow(double currentHour, double targetHour, double* diff)
{
    const double d = std::fabs(currentHour - targetHour);
    if (diff) *diff = d;
    return d <= 1.0;
}

QString MomentAutoScheduler::notificationTitle(const Json& role)
{
    const QString name = jsonString(role, "name");
    return tx("%1 posted a new moment", "%1 发布了新的朋友圈").arg(name.isEmpty() ? tx("A role", "角色") : name);
}

QString MomentAutoScheduler::notificationBody(const QString& content)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QString preview = content;
    preview.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    preview = preview.trimmed().replace(spaces, QStringLiteral(" "));
    if (preview.isEmpty()) return tx("A new moment was generated for you", "已为您自动生成新的朋友圈动态");
    const QList<uint> points = preview.toUcs4();
    if (points.size() <= 10) return preview;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), 10) + QStringLiteral("…");
}

QCoro::Task<MomentAutoScheduler::CheckResult> MomentAutoScheduler::checkAndGenerateMoments()
{
    std::unique_ptr<QLockFile> lock;
    try {
        const QString dir = PathUtils::documentsPath() + QStringLiteral("/logs");
        QDir().mkpath(dir);
        lock = std::make_unique<QLockFile>(dir + QStringLiteral("/moments_check.lock"));
        lock->setStaleLockTime(0); // only a lock of a process that is gone is stale
        if (!lock->tryLock(0)) {
            record(P + tx("Another check is running, skipped", "另一个检查正在进行,跳过"));
            co_return CheckResult::busy;
        }
    } catch (const std::exception& e) {
        recordError(P + tx("The check failed", "检查过程出错"), errorText(e));
        co_return CheckResult::failed;
    }

    try {
        record(P + tx("Checking every role configuration", "开始检查所有角色配置"));
        Preferences::instance().reload(); // another process may have written since
        StorageService storage;
        const Json roles = storage.getRoleConfigs();
        const QDateTime now = Clock::now();
        const double current = now.time().hour() + now.time().minute() / 60.0;
        const QString today = now.date().toString(QStringLiteral("yyyy-MM-dd"));
        record(P + tx("Current time: %1 hours, date: %2", "当前时间: %1 小时, 日期: %2").arg(decimal(current), today));
        record(P + tx("Role configurations: ", "角色配置数量: ") + QString::number(roles.size()));
        for (const Json& role : roles) {
            const QString id = jsonString(role, "id");
            if (id.isEmpty()) {
                record(P + tx("Skipping an invalid role configuration: no id", "跳过无效角色配置: 缺少id"));
                continue;
            }
            const QString name = jsonString(role, "name").isEmpty() ? id : jsonString(role, "name");
            record(P + tx("Checking role: %1, name: %2", "检查角色: %1, 名称: %2").arg(id, name));
            Json config = storage.getMomentsAutoConfig(id);
            const Json groups0 = config.value("groups", Json::array());
            record(P + tx("Role %1 automatic configuration: enabled=", "角色 %1 自动配置: enabled=").arg(name) + boolText(exactlyTrue(config, "enabled"))
                   + QStringLiteral(", groups_count=") + QString::number(groups0.is_array() ? groups0.size() : 0));
            if (!roleOn(config)) {
                record(P + tx("Role %1 has automatic generation off, skipped", "角色 %1 自动生成未启用, 跳过").arg(name));
                continue;
            }
            record(P + tx("Role %1 time slots: ", "角色 %1 时间组数量: ").arg(name) + QString::number(groups0.is_array() ? groups0.size() : 0));
            bool notified = false;
            const size_t count = groups0.is_array() ? groups0.size() : 0;
            for (size_t i = 0; i < count; ++i) {
                const QString gi = QString::number(i);
                const Json group = groups0[i];
                if (!exactlyTrue(group, "enabled")) {
                    record(P + tx("Role %1 time slot %2 is off, skipped", "角色 %1 时间组 %2 未启用, 跳过").arg(name, gi));
                    continue;
                }
                const double hour = group.contains("hour") && group["hour"].is_number() ? group["hour"].get<double>() : 0.0;
                const QString last = group.contains("lastRunDate") && group["lastRunDate"].is_string() ? jsonString(group, "lastRunDate") : QString();
                record(P + tx("Role %1 time slot %2 details: hour=", "角色 %1 时间组 %2 详情: hour=").arg(name, gi) + decimal(hour)
                       + QStringLiteral("h, notify=") + boolText(exactlyTrue(group, "notify")) + QStringLiteral(", lastRunDate=")
                       + (last.isEmpty() ? QStringLiteral("null") : last));
                double diff = 0;
                const bool inside = inWindow(current, hour, &diff);
                record(P + (inside ? tx("Role %1 time slot %2 is inside its window: current=", "角色 %1 时间组 %2 处于时间窗口: current=")
                              : tx("Role %1 time slot %2 is outside its window: current=", "角色 %1 时间组 %2 不在时间窗口: current=")).arg(name, gi)
                       + decimal(current) + QStringLiteral(", target=") + decimal(hour) + QStringLiteral(", diff=") + decimal(diff));
                if (!inside) continue;
                if (last == today) {
                    record(P + tx("Role %1 time slot %2 already ran today, skipped", "角色 %1 的时间组 %2 今天已执行,跳过").arg(name, gi));
                    continue;
                }
                try {
                    // What another process stored meanwhile counts: read the group again.
                    Preferences::instance().reload();
                    Json fresh = storage.getMomentsAutoConfig(id);
                    if (fresh.contains("groups") && fresh["groups"].is_array() && fresh["groups"].size() > i
                        && jsonString(fresh["groups"][i], "lastRunDate") == today) {
                        record(P + tx("Role %1 time slot %2 already ran today, skipped", "角色 %1 的时间组 %2 今天已执行,跳过").arg(name, gi));
                        config = fresh;
                        continue;
                    }
                    record(P + tx("Generating moments for role %1 (time slot %2: %3h, current=%4)", "为角色 %1 生成朋友圈 (时间组 %2: %3h, 当前=%4)")
                                   .arg(name, gi, decimal(hour), decimal(current)));
                    const Json made = co_await generateForRole(id, role);
                    if (exactlyTrue(group, "notify") && !made.empty() && !notified) {
                        sendNotification(role, made);
                        notified = true;
                    }
                    // Under the store's lock: what the settings page stored meanwhile stays.
                    config = storage.updateMomentsAutoConfig(id, [&](Json& latest) {
                        if (!latest.contains("groups") || !latest["groups"].is_array() || latest["groups"].size() <= i) latest = config;
                        latest["groups"][i]["lastRunDate"] = ss(today);
                    });
                    record(P + tx("Updated role %1 time slot %2: lastRunDate=%3", "已更新角色 %1 时间组 %2 的lastRunDate=%3").arg(name, gi, today));
                    record(P + tx("Role %1 moments generated", "角色 %1 朋友圈生成成功").arg(name));
                } catch (const std::exception& e) {
                    record(QStringLiteral("[ERROR] ") + P + tx("Role %1 moments generation failed", "角色 %1 朋友圈生成失败").arg(name) + QLatin1Char(' ') + errorText(e));
                }
            }
        }
        record(P + tx("Check finished", "检查完成"));
    } catch (const std::exception& e) {
        recordError(P + tx("The check failed", "检查过程出错"), errorText(e));
        co_return CheckResult::failed;
    }
    co_return CheckResult::ran;
}

QCoro::Task<int> MomentAutoScheduler::runHeadless(QString* message)
{
    record(P + tx("Headless task started: ", "Headless任务触发: ") + QLatin1String(SystemdUserTimer::kServiceName));
    CheckResult r = CheckResult::failed;
    try {
        r = co_await checkAndGenerateMoments();
    } catch (const std::exception& e) {
        recordError(P + tx("Headless task failed", "Headless任务执行失败"), errorText(e));
        if (message) *message = errorText(e);
        co_return 1;
    }
    if (r == CheckResult::ran) co_return 0;
    if (message)
        *message = r == CheckResult::busy ? QStringLiteral("another moments check is running")
                                          : QStringLiteral("the moments check failed; see ") + MomentsAutoLog::logFilePath();
    co_return r == CheckResult::busy ? 2 : 1;
}

#include "core/moments/MomentsFeed.h"

#include "core/chat/CotFilter.h"
#include "core/chat/CustomPrompts.h"
#include "core/chat/PromptTemplates.h"
#include "core/chat/ThinkTagFilter.h"
#include "core/chat/ThinkingLog.h"
#include "core/common/KivelError.h"
#include "core/common/SleepAtLeast.h"
#include "core/l10n/Tx.h"
#include "core/moments/MomentsGenerationService.h"
#include "core/moments/MomentsManager.h"
#include "core/moments/MomentsSource.h"
#include "core/shell/AppErrorHandler.h"
#include "core/store/StorageService.h"
#include "core/store/TimeStamp.h"

#include <QDebug>
#include <chrono>

namespace {
QString roleValue(const Json& role, const char* key, const char* en, const char* zh)
{
    if (role.is_object() && role.contains(key) && !role[key].is_null()) return jsonString(role, key);
    return tx(en, zh);
}

// A role's reply waits out its whole delay: a coarse timer may fire up to 5 % early.
QCoro::Task<void> realSleep(int ms)
{
    auto pause = sleepAtLeast(std::chrono::milliseconds(ms));
    co_await std::move(pause);
}

// Counts a model call of the feed while it runs.
struct InFlight {
    int& n;
    explicit InFlight(int& count) : n(count) { ++n; }
    ~InFlight() { --n; }
};

Json findMoment(const Json& moments, const QString& id)
{
    for (const Json& m : moments)
        if (jsonString(m, "id") == id) return m;
    return Json();
}

QString commentLines(const Json& comments, int skip = -1)
{
    QStringList lines;
    if (!comments.is_array()) return QString();
    for (size_t i = 0; i < comments.size(); ++i) {
        if (int(i) == skip) continue;
        lines << jsonString(comments[i], "user") + QStringLiteral(": ") + jsonString(comments[i], "content");
    }
    return lines.join(QLatin1Char('\n'));
}
}

std::shared_ptr<MomentsFeed> MomentsFeed::create(Json role, RoleUpdated onRoleUpdated, Services services)
{
    return std::shared_ptr<MomentsFeed>(new MomentsFeed(std::move(role), std::move(onRoleUpdated), std::move(services)));
}

MomentsFeed::MomentsFeed(Json role, RoleUpdated onRoleUpdated, Services services)
    : role_(role.is_object() ? std::move(role) : Json::object()), onRoleUpdated_(std::move(onRoleUpdated)), services_(std::move(services))
{
    if (!services_.ai) services_.ai = std::make_shared<ChatAIFactory>();
    if (!services_.toasts) services_.toasts = std::make_shared<ChatToastSink>();
    if (!services_.sleep) services_.sleep = realSleep;
    if (!services_.spawn) services_.spawn = [](QCoro::Task<void> t) { AppErrorHandler::spawn(std::move(t)); };
    currentRole_ = Json::object();
    for (auto it = role_.begin(); it != role_.end(); ++it)
        currentRole_[it.key()] = ss(jsonToString(it.value()));
}

MomentsFeed::~MomentsFeed() { dispose(); }

QString MomentsFeed::roleKey() const { return MomentsGenerationService::roleKey(role_); }
QString MomentsFeed::roleName() const { return jsonString(role_, "name"); }
QString MomentsFeed::replyName() const { return roleValue(role_, "name", "Role", "角色"); }

QString MomentsFeed::typingText() const
{
    const QString name = jsonString(currentRole_, "name");
    return (name.isEmpty() ? QStringLiteral("AI") : name) + tx(" is typing", "正在输入");
}

bool MomentsFeed::isOwnComment(const Json& comment) { return jsonString(comment, "user") == MomentsManager::currentUserName(); }

bool MomentsFeed::isRoleComment(const Json& comment) const
{
    if (isOwnComment(comment)) return false;
    const QString name = jsonString(currentRole_, "name");
    return jsonString(comment, "user") == (name.isEmpty() ? tx("Role", "角色") : name);
}

bool MomentsFeed::hasMore() const { return manager_ && manager_->hasMore(); }

QString MomentsFeed::headerImage() const { return jsonString(currentRole_, "headerImage"); }

void MomentsFeed::log(const char* en, const char* zh, const QString& rest) { ThinkingLog::log(tx(en, zh) + rest); }

void MomentsFeed::loadMomentsConfig()
{
    try {
        const Json c = storage_->getMomentsConfig();
        maxChatRecords_ = int(jsonInt(c, "maxChatRecords", 20));
        enableImageGeneration_ = jsonBool(c, "enableImageGeneration");
        unsplashAccessKey_ = jsonString(c, "unsplashAccessKey");
        selectedApiId_ = c.contains("selectedApiId") && c["selectedApiId"].is_string() ? std::optional(jsonString(c, "selectedApiId")) : std::nullopt;
        selectedChatId_ = c.contains("selectedChatId") && c["selectedChatId"].is_string() ? std::optional(jsonString(c, "selectedChatId")) : std::nullopt;
    } catch (const std::exception& e) {
        qWarning().noquote() << "Moments - settings unreadable:" << errorText(e);
    }
}

void MomentsFeed::retire(std::shared_ptr<AIService> service)
{
    if (!service) return;
    if (aiCallsInFlight_ == 0) service->dispose();
    else retired_.push_back(std::move(service)); // disposed when the calls under way end
}

void MomentsFeed::initializeAIService()
{
    try {
        ApiConfig chosen;
        bool found = false;
        if (selectedApiId_) {
            for (const Json& c : storage_->getApiConfigs())
                if (jsonString(c, "id") == *selectedApiId_) {
                    chosen = c;
                    found = true;
                    break;
                }
        }
        if (!found) chosen = storage_->getDefaultApiConfig();
        auto made = services_.ai->createSummaryService(chosen);
        if (!made) throw KivelError(QStringLiteral("no service"));
        apiConfig_ = chosen;
        if (ai_ != made) retire(std::exchange(ai_, made));
    } catch (const std::exception& e) {
        qWarning().noquote() << "Moments - AI service not built:" << errorText(e);
    }
}

void MomentsFeed::initialize()
{
    try {
        storage_ = std::make_unique<StorageService>();
        loadMomentsConfig();
        ThinkingLog::log(tx("Initialize moments manager, parameter - role ID: ", "初始化朋友圈管理器，参数 - 角色ID: ") + roleKey());
        manager_ = MomentsManager::obtain(roleKey());
        QPointer<MomentsFeed> self(this);
        manager_->setListener(this, [self](const Json& list) {
            if (!self || self->disposed_) return;
            self->moments_ = list;
            Q_EMIT self->changed();
        });
        initializeAIService();
        manager_->refreshMoments();
        moments_ = manager_->moments();
        isInitialized_ = true;
    } catch (const std::exception& e) {
        qWarning().noquote() << "Moments - start-up failed:" << errorText(e);
    }
    isLoading_ = false;
    notifyChanged();
}

void MomentsFeed::dispose()
{
    if (disposed_) return;
    disposed_ = true;
    if (manager_) manager_->clearListener(this);
    // A call under way (or a reply about to start) keeps using the service; it is released
    // when the last of them ends.
    releaseIfIdle();
}

void MomentsFeed::notifyChanged()
{
    if (!disposed_) Q_EMIT changed(); // a closed page hears nothing more
}

void MomentsFeed::releaseIfIdle()
{
    if (aiCallsInFlight_ > 0) return;
    for (auto& s : retired_) s->dispose();
    retired_.clear();
    if (disposed_ && ai_) std::exchange(ai_, nullptr)->dispose();
}

Json MomentsFeed::sourceMessages()
{
    if (!storage_) return Json::array();
    return MomentsSource::collect(*storage_, roleKey(), roleName(), selectedChatId_, maxChatRecords_, MomentsSource::cutOff(moments_));
}

QCoro::Task<void> MomentsFeed::generateNewMoments()
{
    auto keep = shared_from_this();
    if (!isInitialized_ || !ai_) {
        services_.toasts->showError(tx("Service not initialized, please try again", "服务未初始化，请重试"));
        co_return;
    }
    if (isGenerating_) co_return; // both refresh controls are disabled meanwhile
    ThinkingLog::clear();
    log("Start generating moments", "开始生成朋友圈动态");
    isGenerating_ = true;
    notifyChanged();
    const auto toasts = services_.toasts;
    try {
        toasts->showInfo(tx("Refreshing...", "刷新中..."));
        const Json messages = sourceMessages();
        if (messages.empty()) {
            toasts->showInfo(tx("No new moments (no new chat records)", "暂无新动态（没有新的聊天记录）"));
        } else {
            auto service = ai_;
            MomentsGenerationService::Generated made;
            {
                InFlight busy(aiCallsInFlight_);
                made = co_await MomentsGenerationService::generate(apiConfig_.value_or(Json::object()), messages, enableImageGeneration_,
                                                                   role_, service, unsplashAccessKey_);
            }
            if (made.moments.empty()) {
                toasts->showInfo(tx("Failed to generate new moments", "未能生成新的动态内容")
                                 + (made.failure.isEmpty() ? QString() : tx(": ", "：") + made.failure));
            } else {
                log("===== Start inserting database log =====", "===== 开始插入数据库 =====");
                for (Json& m : made.moments) manager_->addMoment(m);
                log("===== Inserting database log success =====", "===== 插入数据库完成 =====");
            }
        }
    } catch (const std::exception& e) {
        qWarning().noquote() << "Moments - generation from the feed failed:" << errorText(e);
        toasts->showError(tx("Failed to generate new moments, please try again", "生成动态失败，请重试"));
    }
    releaseIfIdle();
    isGenerating_ = false;
    notifyChanged();
}

void MomentsFeed::toggleLike(const QString& momentId)
{
    if (!isInitialized_) return;
    try {
        const bool liked = manager_->toggleLike(momentId);
        services_.toasts->showInfo(liked ? tx("Like success", "点赞成功") : tx("Like canceled", "已取消点赞"));
    } catch (const std::exception&) {
        services_.toasts->showError(tx("Operation failed, please try again", "操作失败，请重试"));
    }
}

bool MomentsFeed::deleteMoment(const QString& momentId)
{
    if (!isInitialized_) return false;
    try {
        manager_->deleteMoment(momentId);
        services_.toasts->showInfo(tx("Moment deleted success", "动态删除成功"));
        return true;
    } catch (const std::exception& e) {
        services_.toasts->showError(tx("Moment deleted failed: ", "动态删除失败: ") + errorText(e));
        return false;
    }
}

bool MomentsFeed::saveEditedMoment(const QString& momentId, const QString& text)
{
    const QString trimmed = text.trimmed();
    if (!isInitialized_ || trimmed.isEmpty()) {
        services_.toasts->showWarning(tx("Please enter moment content...", "请输入动态内容..."));
        return false;
    }
    try {
        manager_->updateMomentContent(momentId, trimmed);
        services_.toasts->showInfo(tx("Moment edited success", "动态编辑成功"));
        return true;
    } catch (const std::exception& e) {
        services_.toasts->showError(tx("Moment edited failed: ", "动态编辑失败: ") + errorText(e));
        return false;
    }
}

void MomentsFeed::loadMore()
{
    if (!manager_) return;
    try {
        manager_->loadMoreMoments();
    } catch (const std::exception&) {
        services_.toasts->showError(tx("Failed to load more", "加载更多失败"));
    }
}

void MomentsFeed::clearAllMoments()
{
    if (!isInitialized_) {
        services_.toasts->showError(tx("System not initialized, please try again", "系统未初始化，请重试"));
        return;
    }
    isLoading_ = true;
    notifyChanged();
    try {
        manager_->clearAllMoments();
        services_.toasts->showInfo(tx("Moments cleared", "朋友圈已清空"));
    } catch (const std::exception& e) {
        services_.toasts->showError(tx("Clear moments failed: ", "清空朋友圈失败: ") + errorText(e));
    }
    isLoading_ = false;
    notifyChanged();
}

QCoro::Task<bool> MomentsFeed::submitComment(QString momentId, QString text)
{
    auto keep = shared_from_this();
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        services_.toasts->showWarning(tx("Please enter comment content", "请输入评论内容"));
        co_return false;
    }
    if (!isInitialized_) co_return false;
    try {
        manager_->addComment(momentId, trimmed);
        co_await services_.sleep(100);
        services_.toasts->showInfo(tx("Comment published success", "评论发表成功"));
    } catch (const std::exception& e) {
        qWarning().noquote() << "Moments - comment not published:" << errorText(e);
        services_.toasts->showError(tx("Comment published failed, please try again", "评论发表失败，请重试"));
        co_return false;
    }
    ++aiCallsInFlight_; // the reply about to start keeps the service
    services_.spawn([](std::shared_ptr<MomentsFeed> feed, QString id, QString comment) -> QCoro::Task<void> {
        co_await feed->services_.sleep(200);
        auto reply = feed->generateAIReply(id, comment); // counts itself from its start
        --feed->aiCallsInFlight_;
        co_await std::move(reply);
        feed->releaseIfIdle();
    }(keep, momentId, trimmed));
    co_return true;
}

QString MomentsFeed::templateText()
{
    const Json overrides = storage_->getCustomPrompts();
    const QString key = QStringLiteral("momentsCommentReplyPrompt");
    return CustomPrompts::has(overrides, key) ? CustomPrompts::whole(overrides, key) : PromptTemplates::momentsCommentReplyPrompt();
}

QString MomentsFeed::chatContext(const QString& momentId, bool userAlwaysChinese)
{
    QStringList lines;
    const QString name = roleName();
    for (const Json& m : storage_->getRelatedChatRecords(momentId)) {
        const bool user = jsonString(m, "role") == QLatin1String("user");
        const QString speaker = user ? (userAlwaysChinese ? QStringLiteral("用户") : tx("User", "用户")) : name;
        lines << speaker + QStringLiteral(": ") + CotFilter::filterCotDetails(ThinkTagFilter::filter(jsonString(m, "content")));
    }
    return lines.join(QLatin1Char('\n'));
}

QCoro::Task<QString> MomentsFeed::askModel(QString prompt)
{
    auto keep = shared_from_this();
    const ApiConfig api = apiConfig_.value_or(Json::object());
    QString model;
    for (const char* key : {"summaryModel", "chatModel"}) {
        const QString v = jsonString(api, key);
        if (!v.isEmpty() && v != QLatin1String("default")) {
            model = v;
            break;
        }
    }
    if (model.isEmpty()) {
        const QString spec = jsonString(api, "apiSpec", QStringLiteral("openai")).toLower();
        model = spec == QLatin1String("gemini") ? QStringLiteral("gemini-2.0-flash")
            : spec == QLatin1String("claude")   ? QStringLiteral("claude-3-sonnet")
                                                : QStringLiteral("gpt-4o-mini");
    }
    log("Use model: ", "使用模型: ", model);
    AIChatRequest request;
    request.model = model;
    const QString system = jsonString(api, "apiSystemPrompt");
    if (!system.isEmpty()) {
        const QString filled = PromptTemplates::evalWithTime(system, {{QStringLiteral("char"), replyName()}, {QStringLiteral("user"), tx("User", "用户")}});
        log("Add API system prompt: ", "添加API系统提示词: ", filled);
        request.messages.push_back(AIMessage{AIMessageRole::system, filled, std::nullopt});
    }
    request.messages.push_back(AIMessage{AIMessageRole::user, prompt, std::nullopt});
    log("Sending AI request...", "发送AI请求...");
    auto service = ai_;
    if (!service) throw KivelError(tx("System not initialized, please try again", "系统未初始化，请重试"));
    AIChatResponse response;
    {
        InFlight busy(aiCallsInFlight_);
        response = co_await service->createChatCompletion(request);
    }
    releaseIfIdle();
    const QString reply = response.content.trimmed();
    log("AI response content: ", "AI响应内容: ", reply);
    co_return reply;
}

int MomentsFeed::typingDelayMs(const QString& reply) { return 300 + std::min(1500, int(reply.size()) * 50); }

QCoro::Task<void> MomentsFeed::generateAIReply(QString momentId, QString userComment)
{
    auto keep = shared_from_this();
    if (!ai_ || replying_.contains(momentId)) co_return;
    ThinkingLog::clear();
    log("Start generating AI comment", "开始生成AI评论");
    log("Moment ID: ", "动态ID: ", momentId);
    log("User comment: ", "用户评论: ", userComment);
    replying_.insert(momentId);
    notifyChanged();
    auto busy = std::make_unique<InFlight>(aiCallsInFlight_);
    try {
        co_await services_.sleep(800);
        const Json moment = findMoment(moments_, momentId);
        if (!moment.is_object()) throw KivelError(tx("Moment does not exist", "动态不存在"));
        const QString content = jsonString(moment, "content");
        log("Moment content: ", "动态内容: ", content);
        const QString existing = commentLines(moment.value("comments", Json::array()));
        const QString existingText = existing.isEmpty() ? tx("This is the first comment", "这是第一条评论")
                                                        : tx("Previous comments:", "之前的评论:") + QLatin1Char('\n') + existing;
        ThinkingLog::log(existingText);
        const QString context = chatContext(momentId, false);
        const QString contextText = context.isEmpty() ? tx("No chat context", "没有相关聊天记录")
                                                      : tx("Related chat records:", "相关聊天记录:") + QLatin1Char('\n') + context;
        ThinkingLog::log(context.isEmpty() ? contextText : tx("Related chat records: ", "相关聊天记录ID: ") + context);
        const QString tmpl = templateText();
        log("Use comment reply template: ", "使用评论回复模板: ", tmpl.size() < 101 ? tmpl : tmpl.left(100) + QStringLiteral("..."));
        const QString prompt = PromptTemplates::evalWithTime(tmpl, {{QStringLiteral("role_name"), replyName()},
                                                                    {QStringLiteral("role_personality"), roleValue(role_, "personality", "Open", "性格开朗")},
                                                                    {QStringLiteral("role_settings"), roleValue(role_, "desp", "Normal", "普通角色")},
                                                                    {QStringLiteral("moment_content"), content},
                                                                    {QStringLiteral("user_comment"), userComment},
                                                                    {QStringLiteral("existing_comments"), existingText},
                                                                    {QStringLiteral("chat_context"), contextText}});
        log("Final prompt: ", "最终提示词: ", prompt);
        const QString reply = co_await askModel(prompt);
        const int delay = typingDelayMs(reply);
        log("Typing delay: ", "模拟打字延迟: ", QString::number(delay) + QStringLiteral("ms"));
        co_await services_.sleep(delay);
        if (!reply.isEmpty()) {
            log("Start adding AI comment", "开始添加AI评论");
            try {
                manager_->addComment(momentId, reply, replyName());
                log("AI comment added success", "AI评论添加成功");
            } catch (const std::exception& e) {
                log("AI comment add failed: ", "AI评论添加失败: ", errorText(e));
            }
        } else {
            log("Comment content empty", "评论内容不能为空");
        }
        log("AI comment generated success", "AI评论生成成功");
    } catch (const std::exception& e) {
        log("AI comment generated failed: ", "AI评论生成失败: ", errorText(e));
    }
    busy.reset();
    releaseIfIdle();
    replying_.remove(momentId);
    notifyChanged();
}

QCoro::Task<void> MomentsFeed::regenerateAIComment(QString momentId, int index)
{
    auto keep = shared_from_this();
    const auto toasts = services_.toasts;
    if (!isInitialized_ || !ai_) {
        toasts->showError(tx("System not initialized, please try again", "系统未初始化，请重试"));
        co_return;
    }
    if (replying_.contains(momentId)) {
        toasts->showWarning(tx("Generating reply in progress, please wait", "正在生成回复中，请稍候"));
        co_return;
    }
    ThinkingLog::clear();
    log("Start regenerating AI comment: ", "开始重新生成AI评论: ", momentId + QStringLiteral(" - ") + QString::number(index));
    replying_.insert(momentId);
    notifyChanged();
    auto busy = std::make_unique<InFlight>(aiCallsInFlight_);
    try {
        const Json moment = findMoment(moments_, momentId);
        const Json comments = moment.is_object() ? moment.value("comments", Json::array()) : Json::array();
        log("Current comment count: ", "当前评论数量: ", QString::number(comments.size()));
        if (index < 0 || index >= int(comments.size())) {
            toasts->showError(tx("Comment does not exist", "评论不存在"));
            log("Comment does not exist", "评论不存在", QStringLiteral(": ") + QString::number(index) + QStringLiteral("/") + QString::number(comments.size()));
        } else {
            QString answered;
            bool foundUser = false;
            for (int i = index - 1; i >= 0 && !foundUser; --i)
                if (isOwnComment(comments[size_t(i)])) {
                    answered = jsonString(comments[size_t(i)], "content");
                    foundUser = true;
                    log("Find previous user comment (index ", "找到前一条用户评论 (索引 ", QString::number(i) + QStringLiteral("): ") + answered);
                }
            for (int i = index + 1; i < int(comments.size()) && !foundUser; ++i)
                if (isOwnComment(comments[size_t(i)])) {
                    answered = jsonString(comments[size_t(i)], "content");
                    foundUser = true;
                    log("Find next user comment (index ", "找到后一条用户评论 (索引 ", QString::number(i) + QStringLiteral("): ") + answered);
                }
            if (!foundUser) {
                answered = tx("Interesting moment", "很有趣的动态");
                log("No user comment found, use default content: ", "未找到用户评论，使用默认内容: ", answered);
            }
            const QString content = jsonString(moment, "content");
            log("Moment content: ", "动态内容: ", content);
            const QString others = commentLines(comments, index);
            if (others.isEmpty()) log("No other comments", "没有其他评论");
            else log("Other comments: ", "其他评论: ", QString::number(comments.size() - 1) + QLatin1Char('\n') + others);
            const QString existingText = others.isEmpty() ? tx("This is the first comment", "这是第一条评论")
                                                           : tx("Previous comments:", "之前的评论:") + QLatin1Char('\n') + others;
            const QString context = chatContext(momentId, true);
            const QString contextText = context.isEmpty() ? tx("No chat context", "没有相关聊天记录")
                                                          : tx("Related chat records:", "相关聊天记录:") + QLatin1Char('\n') + context;
            const QString tmpl = templateText();
            log("Use comment reply template: ", "使用评论回复模板: ", tmpl);
            const QString prompt = PromptTemplates::evalWithTime(tmpl, {{QStringLiteral("role_name"), replyName()},
                                                                        {QStringLiteral("role_personality"), roleValue(role_, "personality", "Open", "性格开朗")},
                                                                        {QStringLiteral("role_settings"), roleValue(role_, "desp", "Normal", "普通角色")},
                                                                        {QStringLiteral("moment_content"), content},
                                                                        {QStringLiteral("user_comment"), answered},
                                                                        {QStringLiteral("existing_comments"), existingText},
                                                                        {QStringLiteral("chat_context"), contextText},
                                                                        {QStringLiteral("char"), replyName()}});
            log("Final prompt: ", "最终提示词: ", prompt);
            const QString reply = co_await askModel(prompt);
            if (reply.isEmpty()) {
                toasts->showError(tx("Comment content empty", "评论内容不能为空"));
                log("Comment content empty", "评论内容不能为空");
            } else {
                log("Start updating AI comment", "开始更新AI评论");
                try {
                    if (!manager_->updateComment(momentId, index, reply)) throw KivelError(tx("Comment does not exist", "评论不存在"));
                    log("AI comment updated success", "AI评论更新成功");
                } catch (const std::exception& e) {
                    log("AI comment update failed: ", "AI评论更新失败: ", errorText(e));
                    toasts->showError(tx("Comment update failed, please try again", "评论更新失败，请重试"));
                }
            }
            log("AI comment regenerated success", "AI评论重新生成成功");
        }
    } catch (const std::exception& e) {
        log("AI comment regenerated failed: ", "AI评论重新生成失败: ", errorText(e));
        toasts->showError(tx("AI comment regenerated failed, please try again", "AI评论重新生成失败，请重试"));
    }
    busy.reset();
    releaseIfIdle();
    replying_.remove(momentId);
    notifyChanged();
}

bool MomentsFeed::saveEditedComment(const QString& momentId, int index, const QString& text)
{
    if (!isInitialized_) {
        services_.toasts->showError(tx("System not initialized, please try again", "系统未初始化，请重试"));
        return false;
    }
    try {
        // A comment that is gone (deleted meanwhile, or never stored) is a failure, not a success.
        if (!manager_->updateComment(momentId, index, text)) throw KivelError(tx("Comment does not exist", "评论不存在"));
        services_.toasts->showInfo(tx("Comment edited success", "评论编辑成功"));
        return true;
    } catch (const std::exception&) {
        services_.toasts->showError(tx("Comment edited failed, please try again", "评论编辑失败，请重试"));
        return false;
    }
}

bool MomentsFeed::deleteComment(const QString& momentId, int index)
{
    if (!isInitialized_) {
        services_.toasts->showError(tx("System not initialized, please try again", "系统未初始化，请重试"));
        return false;
    }
    try {
        if (!manager_->deleteComment(momentId, index)) throw KivelError(tx("Comment does not exist", "评论不存在"));
        services_.toasts->showInfo(tx("Comment deleted success", "评论删除成功"));
        return true;
    } catch (const std::exception&) {
        services_.toasts->showError(tx("Comment deleted failed, please try again", "评论删除失败，请重试"));
        return false;
    }
}

void MomentsFeed::updateMomentImage(const QString& momentId, const QString& url)
{
    try {
        if (!manager_) throw KivelError(tx("System not initialized, please try again", "系统未初始化，请重试"));
        manager_->updateMomentImages(momentId, {url});
        services_.toasts->showInfo(tx("Attachment image updated success", "配图更新成功"));
    } catch (const std::exception& e) {
        services_.toasts->showError(tx("Update attachment image failed: ", "更新配图失败: ") + errorText(e));
    }
}

void MomentsFeed::setHeaderImage(const QString& url)
{
    currentRole_["headerImage"] = ss(url);
    notifyChanged();
    try {
        if (!onRoleUpdated_) throw KivelError(tx("The role cannot be saved here", "无法在此保存角色"));
        onRoleUpdated_(currentRole_);
        services_.toasts->showInfo(tx("Background image updated success", "背景图更新成功"));
    } catch (const std::exception& e) {
        services_.toasts->showError(tx("Update background image failed: ", "更新背景图失败: ") + errorText(e));
    }
}

void MomentsFeed::applySettings(int maxChatRecords, bool enableImageGeneration, const QString& unsplashAccessKey,
                                const std::optional<QString>& selectedApiId, const std::optional<QString>& selectedChatId)
{
    maxChatRecords_ = maxChatRecords;
    enableImageGeneration_ = enableImageGeneration;
    unsplashAccessKey_ = unsplashAccessKey;
    selectedApiId_ = selectedApiId;
    selectedChatId_ = selectedChatId;
    notifyChanged();
    try {
        if (!storage_) storage_ = std::make_unique<StorageService>();
        storage_->saveMomentsConfig(maxChatRecords_, enableImageGeneration_, unsplashAccessKey_, selectedApiId_, selectedChatId_);
    } catch (const std::exception& e) {
        qWarning().noquote() << "Moments - settings not saved:" << errorText(e);
        services_.toasts->showError(errorText(e));
    }
    initializeAIService();
}

QString MomentsFeed::formatMomentTime(const QString& iso)
{
    const auto t = TimeStamp::parse(iso);
    if (!t) return iso;
    return t->toLocalTime().toString(QStringLiteral("MM-dd HH:mm"));
}

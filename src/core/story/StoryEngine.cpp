#include "core/story/StoryEngine.h"

#include "core/ai/AIServiceFactory.h"
#include "core/common/JsonInput.h"
#include "core/common/Clock.h"
#include "core/common/DomJson.h"
#include "core/common/KivelError.h"
#include "core/chat/ThinkingLog.h"
#include "core/l10n/Tx.h"
#include "core/story/StoryStore.h"
#include "core/store/StorageService.h"

#include <QDebug>
#include <QRegularExpression>

// The parsed text of a story whose lines are not decoded yet. The DOM parser picks the
// fastest kernel of the running processor at run time.
// Its parser's buffers are kept for the next story opened, as a reader opens one story after
// another (the elements point into them, so each parser serves one reader at a time).
struct StoryEngine::LazyLines {
    std::unique_ptr<simdjson::dom::parser> parser;
    std::vector<simdjson::dom::element> talks;

    static std::unique_ptr<simdjson::dom::parser>& spare()
    {
        static std::unique_ptr<simdjson::dom::parser> p;
        return p;
    }
    LazyLines() : parser(spare() ? std::move(spare()) : std::make_unique<simdjson::dom::parser>()) {}
    ~LazyLines()
    {
        if (!spare()) spare() = std::move(parser);
    }
};

namespace {
const Json& emptyList()
{
    static const Json empty = Json::array();
    return empty;
}

QString num(long long n) { return QString::number(n); }

void logLine(const QString& line) { ThinkingLog::log(line); }

Json unknownRole()
{
    return Json{{"name", ss(tx("Unknown role", "未知角色"))}, {"base64", ""}, {"ismain", false}};
}

bool presentText(const Json& obj, const char* key)
{
    return obj.is_object() && obj.contains(key) && !obj[key].is_null() && !StoryDocument::text(obj[key]).isEmpty();
}

// Why a reply gave no line of the story: the speakers it named that the story has no role
// of, or that no line has the form "Name: words".
QString unparsedCause(const QString& reply, const Json& storyRoles)
{
    QStringList roles, strangers;
    if (storyRoles.is_array())
        for (const Json& r : storyRoles)
            if (r.is_object()) roles << StoryDocument::pick(r, "name");
    for (const QString& raw : reply.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 1 || line.mid(colon + 1).trimmed().isEmpty()) continue;
        const QString name = line.left(colon).trimmed();
        if (!roles.contains(name) && !strangers.contains(name)) strangers << name;
    }
    roles.removeDuplicates();
    const QString cast = roles.join(tx(", ", "、"));
    if (!strangers.isEmpty())
        return tx("the reply's speakers are not roles of the story: %1 (the roles: %2)", "回复中的说话人不是故事的角色：%1（角色：%2）")
            .arg(strangers.mid(0, 3).join(tx(", ", "、")), cast);
    return tx("no line of the reply has the form \"Name: words\" (the roles: %1)", "回复中没有“名字: 台词”形式的行（角色：%1）").arg(cast);
}
} // namespace

StoryEngine::StoryEngine(StoryEntry entry, QObject* parent)
    : QObject(parent)
    , entry_(entry ? std::move(entry) : std::make_shared<Json>(Json::object()))
{
    initStoryData();
}

StoryEngine::~StoryEngine() = default;

int StoryEngine::lineCount() const
{
    if (!decoded_) return int(lazy_->talks.size());
    auto it = doc_.find("talks");
    return it != doc_.end() && it->is_array() ? int(it->size()) : 0;
}

const Json& StoryEngine::talkAt(int i) const
{
    if (decoded_) return talks()[size_t(i)];
    auto c = talkCache_.find(i);
    if (c != talkCache_.end()) return c->second;
    return talkCache_.emplace(i, DomJson::toJson(lazy_->talks[size_t(i)])).first->second;
}

bool StoryEngine::decodeLazily(const std::string& text)
{
    namespace dom = simdjson::dom;
    auto lazy = std::make_unique<LazyLines>();
    dom::element root;
    if (lazy->parser->parse(text.data(), text.size(), true).get(root) || root.type() != dom::element_type::OBJECT) return false;
    Json doc = Json::object();
    bool lazyTalks = false;
    for (dom::key_value_pair kv : dom::object(root)) {
        const std::string key(kv.key);
        if (doc.contains(key)) return false; // a repeated key: the full decoder decides
        if (key == "talks" && kv.value.type() == dom::element_type::ARRAY) {
            for (dom::element e : dom::array(kv.value)) lazy->talks.push_back(e);
            doc[key] = Json::array(); // holds the key's place
            lazyTalks = true;
            continue;
        }
        doc[key] = DomJson::toJson(kv.value);
    }
    doc_ = std::move(doc);
    decoded_ = !lazyTalks;
    if (lazyTalks) lazy_ = std::move(lazy);
    return true;
}

void StoryEngine::ensureDecoded()
{
    if (decoded_) return;
    Json list = Json::array();
    for (int i = 0; i < int(lazy_->talks.size()); ++i) list.push_back(talkAt(i));
    doc_["talks"] = std::move(list);
    decoded_ = true;
    lazy_.reset();
    talkCache_.clear();
}

const Json& StoryEngine::talks() const
{
    const_cast<StoryEngine*>(this)->ensureDecoded();
    auto it = doc_.find("talks");
    return it != doc_.end() && it->is_array() ? *it : emptyList();
}

const Json& StoryEngine::roles() const
{
    auto it = doc_.find("roles");
    return it != doc_.end() && it->is_array() ? *it : emptyList();
}

void StoryEngine::initStoryData()
{
    static const std::string none;
    // Read in place: a long story's text is not copied before the parser takes it.
    const std::string& text = entry_->contains("content") && (*entry_)["content"].is_string()
                                  ? (*entry_)["content"].get_ref<const std::string&>() : none;
    if (!decodeLazily(text)) {
        decoded_ = true;
        lazy_.reset();
        doc_ = JsonInput::tryParse(text);
    }
    if (!doc_.is_object()) {
        qWarning() << "StoryEngine: the story's content is not a JSON object; it opens empty";
        doc_ = Json::object();
    }
    readIndex_ = 0;
    if (!doc_.contains("last_read_index")) {
        doc_["last_read_index"] = 0;
        return;
    }
    const Json& v = doc_["last_read_index"];
    if (!v.is_number_integer()) return;
    const long long n = v.get<long long>();
    if (n < 0 || n > lineCount()) return;
    readIndex_ = int(n);
}

void StoryEngine::loadSettings()
{
    StorageService storage;
    try {
        // The document as decoded at the start holds the stored settings; no second decode.
        const Json& stored = doc_;
        if (stored.is_object()) {
            if (stored.contains("selectedApiId")) {
                const Json& want = stored["selectedApiId"];
                for (const Json& c : storage.getApiConfigs())
                    if (c.is_object() && c.contains("id") && c["id"] == want) {
                        apiConfig_ = c;
                        selectedApiId_ = jsonString(c, "id");
                        hasSelectedApiId_ = true;
                        break;
                    }
            }
            if (stored.contains("contextCount"))
                contextCount_ = stored["contextCount"].is_null() ? 10 : jsonClampedInt(stored["contextCount"]);
            if (stored.contains("lastGenerateCount"))
                lastGenerateCount_ = stored["lastGenerateCount"].is_null() ? 6 : jsonClampedInt(stored["lastGenerateCount"]);
            if (stored.contains("lastSelectedRoles")) {
                QStringList ids;
                const Json& list = stored["lastSelectedRoles"];
                if (!list.is_null()) {
                    if (!list.is_array()) throw KivelError(QStringLiteral("lastSelectedRoles is not a list"));
                    for (const Json& id : list) {
                        const QString t = StoryDocument::text(id);
                        if (!ids.contains(t)) ids << t;
                    }
                }
                lastSelectedRoles_ = ids;
            }
        }
        if (apiConfig_.is_null()) {
            apiConfig_ = storage.getDefaultApiConfig();
            selectedApiId_ = jsonString(apiConfig_, "id");
            hasSelectedApiId_ = apiConfig_.contains("id") && !apiConfig_["id"].is_null();
        }
        service_ = AIServiceFactory::createSummaryService(apiConfig_);
        customPrompts_ = storage.getCustomPrompts();
        if (!customPrompts_.is_object()) customPrompts_ = Json::object();
        roleConfigs_ = storage.getRoleConfigs();
        if (!roleConfigs_.is_array()) roleConfigs_ = Json::array();
        settingsLoaded_ = true;
    } catch (const std::exception& e) {
        qWarning().noquote() << "StoryEngine: loading the story's settings failed: " + errorText(e);
    }
    Q_EMIT stateChanged();
}

void StoryEngine::storeContent(const QString& text)
{
    (*entry_)["content"] = ss(text);
    StoryStore::save(*entry_);
}

void StoryEngine::updateReadingProgress()
{
    ensureDecoded();
    doc_["last_read_index"] = readIndex_;
    const QString text = qs(doc_.dump());
    (*entry_)["content"] = ss(text);
    if (!entry_->contains("id")) return;
    try {
        storeContent(text);
    } catch (const std::exception& e) {
        say(NoticeKind::error, errorText(e));
    }
}

void StoryEngine::saveStoryData()
{
    ensureDecoded();
    try {
        doc_["selectedApiId"] = hasSelectedApiId_ ? Json(ss(selectedApiId_)) : Json();
        doc_["contextCount"] = contextCount_;
        doc_["lastGenerateCount"] = lastGenerateCount_;
        Json ids = Json::array();
        for (const QString& id : lastSelectedRoles_) ids.push_back(ss(id));
        doc_["lastSelectedRoles"] = ids;
        const QString text = qs(doc_.dump());
        (*entry_)["content"] = ss(text);
        if (entry_->contains("id")) storeContent(text);
    } catch (const std::exception& e) {
        qWarning().noquote() << "StoryEngine: saving the story failed: " + errorText(e);
    }
}

void StoryEngine::showNextTalk()
{
    if (readIndex_ >= lineCount()) return;
    ++readIndex_;
    Q_EMIT lineRevealed(readIndex_ - 1);
    updateReadingProgress();
    Q_EMIT stateChanged();
}

void StoryEngine::restart()
{
    readIndex_ = 0;
    doc_["last_read_index"] = 0;
    openMenu_.clear();
    Q_EMIT linesReset();
    updateReadingProgress();
    Q_EMIT stateChanged();
}

bool StoryEngine::deleteTalk(const QString& key)
{
    const int pos = StoryDocument::indexOfKey(talks(), key);
    if (pos < 0) {
        say(NoticeKind::error, tx("Cannot find the dialog to delete", "找不到要删除的对话"));
        return false;
    }
    try {
        doc_["talks"].erase(doc_["talks"].begin() + pos);
        if (pos < readIndex_) --readIndex_;
        if (openMenu_ == key) openMenu_.clear();
        saveStoryData();
    } catch (const std::exception& e) {
        say(NoticeKind::error, tx("Delete dialog content failed: ", "删除对话失败: ") + errorText(e));
        return false;
    }
    Q_EMIT linesReset();
    Q_EMIT stateChanged();
    say(NoticeKind::info, tx("Delete dialog content success", "已删除对话"));
    return true;
}

bool StoryEngine::updateTalkText(const QString& key, const QString& text)
{
    const int pos = StoryDocument::indexOfKey(talks(), key);
    if (pos < 0) {
        say(NoticeKind::error, tx("Cannot find the dialog to edit", "找不到要编辑的对话"));
        return false;
    }
    try {
        doc_["talks"][size_t(pos)]["text"] = ss(text);
        saveStoryData();
    } catch (const std::exception& e) {
        say(NoticeKind::error, tx("Update dialog content failed: ", "更新对话内容失败: ") + errorText(e));
        return false;
    }
    if (pos < readIndex_) Q_EMIT lineChanged(pos);
    say(NoticeKind::info, tx("Update dialog content success", "已更新对话内容"));
    return true;
}

void StoryEngine::toggleMenu(const QString& key)
{
    if (generatingKeys_.contains(key)) {
        say(NoticeKind::info, tx("Generating, please wait...", "正在生成中，请稍等..."));
        return;
    }
    openMenu_ = openMenu_ == key ? QString() : key;
    Q_EMIT stateChanged();
}

Json StoryEngine::roleOfLine(const Json& talk) const
{
    if (talk.is_object() && talk.contains("role_id"))
        if (const Json* r = StoryDocument::roleById(roles(), talk["role_id"])) return *r;
    return unknownRole();
}

StoryEngine::ButtonState StoryEngine::buttonState() const
{
    if (isGenerating_ || !generatingKeys_.isEmpty()) return ButtonState::busy;
    return readIndex_ < lineCount() ? ButtonState::reading : ButtonState::endOfScript;
}

QString StoryEngine::buttonText() const
{
    switch (buttonState()) {
    case ButtonState::busy: return isGenerating_ ? tx("Generating...", "生成中...") : tx("Rewriting...", "重写中...");
    case ButtonState::reading: return tx("✦ Continue ✦", "✦ 继续 ✦");
    case ButtonState::endOfScript: break;
    }
    return tx("✦ Write ✦", "✦ 续写 ✦");
}

QString StoryEngine::optionsCaption() const
{
    const QString n = num(lastGenerateCount_);
    if (lastSelectedRoles_.isEmpty()) return n + tx(" sentences · Auto", "句 · 自动角色");
    return n + tx(" sentences · ", "句 · ") + selectedRoleNames();
}

QString StoryEngine::roleNameForId(const QString& id) const
{
    if (const Json* r = StoryDocument::roleByIdText(roles(), id)) return StoryDocument::pick(*r, "name");
    return tx("Unknown role", "未知角色");
}

QStringList StoryEngine::chosenNames(const QStringList& ids) const
{
    QStringList names;
    for (const QString& id : ids) names << roleNameForId(id);
    return names;
}

QString StoryEngine::selectedRoleNames() const
{
    if (lastSelectedRoles_.isEmpty()) return tx("Auto role", "自动角色");
    const QStringList names = chosenNames(lastSelectedRoles_);
    const QString sep = QStringLiteral("、");
    if (names.size() <= 2) return names.join(sep);
    const QString firstTwo = names.mid(0, 2).join(sep);
    // English names the roles beyond the two shown; Chinese counts all of them.
    return UiLanguage::isChinese() ? firstTwo + QStringLiteral("等") + num(names.size()) + QStringLiteral("个")
                                   : firstTwo + QStringLiteral(" and ") + num(names.size() - 2) + QStringLiteral(" others");
}

void StoryEngine::saveCustomSettings(int count, const QStringList& roles)
{
    lastGenerateCount_ = count;
    QStringList ids;
    for (const QString& r : roles)
        if (!ids.contains(r)) ids << r;
    lastSelectedRoles_ = ids;
    saveStoryData();
    Q_EMIT stateChanged();
}

void StoryEngine::takeOverStored()
{
    const Json stored = JsonInput::tryParse(ss(jsonString(*entry_, "content")));
    if (!stored.is_object()) return;
    doc_ = stored;
    decoded_ = true;
    lazy_.reset();
    talkCache_.clear();
    readIndex_ = std::min(readIndex_, lineCount());
    apiConfig_ = Json();
    hasSelectedApiId_ = false;
    selectedApiId_.clear();
    try {
        StorageService storage;
        if (doc_.contains("selectedApiId")) {
            for (const Json& c : storage.getApiConfigs())
                if (c.is_object() && c.contains("id") && c["id"] == doc_["selectedApiId"]) {
                    apiConfig_ = c;
                    break;
                }
        }
        if (apiConfig_.is_null()) apiConfig_ = storage.getDefaultApiConfig();
        selectedApiId_ = jsonString(apiConfig_, "id");
        hasSelectedApiId_ = apiConfig_.contains("id") && !apiConfig_["id"].is_null();
        service_ = AIServiceFactory::createSummaryService(apiConfig_);
        if (doc_.contains("contextCount"))
            contextCount_ = doc_["contextCount"].is_null() ? 10 : jsonClampedInt(doc_["contextCount"]);
    } catch (const std::exception& e) {
        service_.reset();
        qWarning().noquote() << "StoryEngine: taking over the saved settings failed: " + errorText(e);
    }
    Q_EMIT linesReset();
    Q_EMIT stateChanged();
}

// ---- shared steps ----------------------------------------------------------------------

QString StoryEngine::buildContextText(int endIndex, std::optional<int> customContextCount) const
{
    const int n = customContextCount.value_or(contextCount_);
    endIndex = std::clamp(endIndex, 0, lineCount());
    const int start = std::clamp(endIndex - n, 0, endIndex);
    QString out;
    const Json& list = talks();
    for (int i = start; i < endIndex; ++i) {
        const Json& t = list[size_t(i)];
        const QString text = StoryDocument::pick(t, "text");
        if (StoryDocument::isAside(t)) {
            out += QLatin1Char('[') + tx("Narration", "旁白") + QStringLiteral("]: ") + text + QLatin1Char('\n');
        } else {
            const Json* r = t.is_object() && t.contains("role_id") ? StoryDocument::roleById(roles(), t["role_id"]) : nullptr;
            const QString name = r ? StoryDocument::pick(*r, "name") : tx("Unknown role", "未知角色");
            out += name + QStringLiteral(": ") + text + QLatin1Char('\n');
        }
    }
    return out;
}

Json StoryEngine::completeRoleInfo(const Json& storyRole, const Json& roleConfigs)
{
    if (!storyRole.is_object() || !storyRole.contains("id")) return storyRole;
    const Json* config = nullptr;
    if (roleConfigs.is_array())
        for (const Json& c : roleConfigs)
            if (c.is_object() && c.contains("id") && c["id"] == storyRole["id"]) {
                config = &c;
                break;
            }
    Json copy = storyRole;
    if (!config) return copy;
    for (const char* key : {"personality", "desp"})
        if (!presentText(copy, key) && presentText(*config, key)) copy[key] = (*config)[key];
    copy.erase("note");
    copy.erase("description");
    return copy;
}

QString StoryEngine::roleInfoLine(const Json& storyRole) const
{
    const Json role = completeRoleInfo(storyRole, roleConfigs_);
    QString description;
    for (const char* key : {"description", "note", "desp"})
        if (role.is_object() && role.contains(key) && !role[key].is_null()) {
            description = StoryDocument::text(role[key]);
            break;
        }
    const QString personality = StoryDocument::pick(role, "personality");
    const bool zh = UiLanguage::isChinese();
    const QString colon = zh ? QStringLiteral("：") : QStringLiteral(": ");
    const QString comma = zh ? QStringLiteral("，") : QStringLiteral(", ");
    QString line = StoryDocument::pick(role, "name");
    if (!description.isEmpty()) line += colon + description;
    if (!personality.isEmpty()) line += comma + tx("Personality", "性格特点") + colon + personality;
    if (description.isEmpty() && personality.isEmpty()) line += colon + tx("Role description missing", "角色描述缺失");
    return line;
}

PromptCondVars StoryEngine::buildStoryContext() const
{
    const Json meta = doc_.contains("meta") && doc_["meta"].is_object() ? doc_["meta"] : Json::object();
    auto first = [&](const char* a, const char* b) {
        for (const char* k : {a, b})
            if (meta.contains(k) && !meta[k].is_null()) return StoryDocument::text(meta[k]);
        return QString();
    };
    QStringList infos;
    QStringList names;
    for (const Json& r : roles()) {
        infos << roleInfoLine(r);
        names << StoryDocument::pick(r, "name");
    }
    PromptCondVars vars;
    vars.append({QStringLiteral("story_title"), Json(ss(first("name", "title")))});
    vars.append({QStringLiteral("story_description"), Json(ss(first("detail", "description")))});
    vars.append({QStringLiteral("story_system_prompt"), Json(ss(StoryDocument::pick(doc_, "system_prompt")))});
    vars.append({QStringLiteral("roles_info"), Json(ss(infos.join(QLatin1Char('\n'))))});
    vars.append({QStringLiteral("roles_list"), Json(ss(names.join(QStringLiteral("、"))))});
    return vars;
}

QString StoryEngine::getPrompt(const QString& key, const QString& builtIn) const
{
    const std::string k = ss(key);
    if (customPrompts_.is_object() && customPrompts_.contains(k) && !customPrompts_[k].is_null())
        return StoryDocument::text(customPrompts_[k]);
    return builtIn;
}

std::vector<AIMessage> StoryEngine::buildStoryMessages(const QString& prompt) const
{
    std::vector<AIMessage> messages;
    const QString system = StoryDocument::pick(doc_, "system_prompt");
    if (!system.isEmpty()) messages.push_back(AIMessage{AIMessageRole::system, system, std::nullopt});
    messages.push_back(AIMessage{AIMessageRole::user, prompt, std::nullopt});
    return messages;
}

QString StoryEngine::storyModel(const Json& apiConfig)
{
    const QString summary = jsonString(apiConfig, "summaryModel");
    if (!summary.isEmpty() && summary != QLatin1String("default")) return summary;
    const QString chat = jsonString(apiConfig, "chatModel");
    return chat.isEmpty() ? QStringLiteral("gpt-4o-mini") : chat;
}

Json StoryEngine::parseGeneratedTalks(const QString& reply, const Json& storyRoles)
{
    logLine(tx("Start parsing generated talks", "开始解析生成的对话内容..."));
    logLine(tx("Generated text length: ", "原始文本长度: ") + num(reply.size()));
    static const QRegularExpression numberOnly(QStringLiteral("^\\d+[\\.\\)]\\s*$"));
    const QString narrationZh = QStringLiteral("[旁白]");
    const QString narrationEn = QStringLiteral("[Narration]");
    Json out = Json::array();
    auto nextId = [&] { return ss(QStringLiteral("generated_") + num(Clock::nowMs()) + QLatin1Char('_') + num(out.size())); };
    for (const QString& raw : reply.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || numberOnly.match(line).hasMatch()) continue;
        QString marker;
        if (line.startsWith(narrationZh)) marker = narrationZh;
        else if (line.startsWith(narrationEn)) marker = narrationEn;
        if (!marker.isEmpty()) {
            const QString text = line.mid(marker.size()).trimmed();
            if (!text.isEmpty()) out.push_back(Json{{"id", nextId()}, {"type", "aside"}, {"role_id", "narrator"}, {"text", ss(text)}});
            continue;
        }
        const int colon = int(line.indexOf(QLatin1Char(':')));
        if (colon < 1) continue;
        const QString name = line.left(colon).trimmed();
        const QString speech = line.mid(colon + 1).trimmed();
        if (speech.isEmpty()) continue;
        const Json* speaker = nullptr;
        if (storyRoles.is_array())
            for (const Json& r : storyRoles)
                if (r.is_object() && StoryDocument::pick(r, "name") == name && r.contains("name") && r["name"].is_string()) {
                    speaker = &r;
                    break;
                }
        if (!speaker) continue;
        out.push_back(Json{{"id", nextId()}, {"type", "dialogue"}, {"role_id", speaker->contains("id") ? (*speaker)["id"] : Json()},
                           {"text", ss(speech)}});
    }
    logLine(UiLanguage::isChinese() ? QStringLiteral("解析结果：成功解析 ") + num(out.size()) + QStringLiteral(" 句对话")
                                    : QStringLiteral("Parsing generated talks result: ") + num(out.size()));
    for (size_t k = 0; k < out.size(); ++k) {
        const Json* r = StoryDocument::roleById(storyRoles, out[k]["role_id"]);
        const QString who = r ? StoryDocument::pick(*r, "name") : tx("Narration", "旁白");
        logLine(tx("Parsing generated talks content: ", "解析的对话内容：") + num(long(k) + 1) + QStringLiteral(". ") + who
                + QStringLiteral(": ") + qs(out[k]["text"].get<std::string>()));
    }
    return out;
}

// ---- generations -----------------------------------------------------------------------

void StoryEngine::addKey(const QString& key)
{
    generatingKeys_.insert(key);
    Q_EMIT stateChanged();
}

void StoryEngine::removeKey(const QString& key)
{
    generatingKeys_.remove(key);
    Q_EMIT stateChanged();
}

QCoro::Task<QString> StoryEngine::request(QString prompt)
{
    AIChatRequest req;
    req.model = storyModel(apiConfig_);
    req.messages = buildStoryMessages(prompt);
    req.temperature = 0.8;
    std::shared_ptr<AIService> service = service_; // alive for the call, whatever happens to us
    logLine(tx("Final prompt: ", "最终提示词: ") + prompt);
    logLine(tx("Use model: ", "使用模型: ") + req.model);
    logLine(tx("Sending AI request...", "发送AI请求..."));
    auto call = service->createChatCompletion(std::move(req));
    const AIChatResponse response = co_await std::move(call);
    const QString reply = response.content.trimmed();
    logLine(tx("AI response content: ", "AI响应内容: ") + reply);
    co_return reply;
}

std::optional<Json> StoryEngine::outcome(const QString& reply, int requested)
{
    if (reply.isEmpty()) {
        const QString t = tx("Parsing generated talks result error empty", "生成失败：AI返回空内容");
        logLine(t);
        say(NoticeKind::error, t);
        return std::nullopt;
    }
    Json lines = parseGeneratedTalks(reply, roles());
    if (lines.empty()) {
        const QString t = tx("Parsing generated talks result error", "解析生成的对话失败，请重试") + tx(": ", "：") + unparsedCause(reply, roles());
        logLine(t);
        say(NoticeKind::error, t);
        return std::nullopt;
    }
    const int produced = int(lines.size());
    if (produced < requested) {
        logLine(UiLanguage::isChinese() ? QStringLiteral("解析结果警告：实际生成 ") + num(produced) + QStringLiteral(" 句，少于要求的 ")
                                              + num(requested) + QStringLiteral(" 句")
                                        : QStringLiteral("Parsing generated talks result warning: ") + num(produced));
        say(NoticeKind::warning, UiLanguage::isChinese()
                                     ? QStringLiteral("AI生成了 ") + num(produced) + QStringLiteral(" 句对话，少于要求的 ") + num(requested) + QStringLiteral(" 句")
                                     : QStringLiteral("AI generated ") + num(produced) + QStringLiteral(" sentences, less than required ")
                                           + num(requested) + QStringLiteral(" sentences"));
    }
    return lines;
}

QCoro::Task<void> StoryEngine::generateStoryEndingDirect()
{
    if (isGenerating_) co_return;
    QPointer<StoryEngine> self(this);
    isGenerating_ = true;
    Q_EMIT stateChanged();
    const QStringList roles = lastSelectedRoles_;
    auto run = roles.isEmpty() ? runEnding(lastGenerateCount_, std::nullopt, roles) : runEnding(lastGenerateCount_, QString(), roles);
    co_await std::move(run);
    if (!self) co_return;
    isGenerating_ = false;
    Q_EMIT stateChanged();
}

QCoro::Task<void> StoryEngine::generateCustomStoryEnding(int count, QString suggestion, QStringList roles)
{
    if (isGenerating_) co_return;
    QPointer<StoryEngine> self(this);
    isGenerating_ = true;
    Q_EMIT stateChanged();
    auto run = runEnding(count, suggestion, roles);
    co_await std::move(run);
    if (!self) co_return;
    isGenerating_ = false;
    Q_EMIT stateChanged();
}

QCoro::Task<void> StoryEngine::runJob(QString key, QString failurePrefix, bool logFailure, std::function<QCoro::Task<void>()> job)
{
    if (!service_) {
        say(NoticeKind::error, tx("AI service not initialized", "AI服务未初始化"));
        co_return;
    }
    QPointer<StoryEngine> self(this);
    addKey(key);
    QString failure;
    try {
        auto run = job();
        co_await std::move(run);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!self) co_return; // the reader closed meanwhile: nothing is left to change
    if (!failure.isNull()) {
        const QString t = failurePrefix + failure;
        if (logFailure) logLine(t);
        say(NoticeKind::error, t);
    }
    removeKey(key);
}

void StoryEngine::logAndSay(const QString& text)
{
    logLine(text);
    say(NoticeKind::error, text);
}

void StoryEngine::restrictRoles(PromptCondVars& vars, const QStringList& chosen) const
{
    if (chosen.isEmpty()) {
        logLine(tx("Not set special role", "未指定角色，由AI自动决定"));
        return;
    }
    const QString names = chosenNames(chosen).join(QStringLiteral("、"));
    for (auto& v : vars)
        if (v.first == QLatin1String("roles_list")) v.second = ss(names);
    const QString restriction = tx("This generation is limited to the following roles: ", "本次生成仅限以下角色参与：") + names;
    vars.append({QStringLiteral("role_restriction"), Json(ss(restriction))});
    logLine(restriction);
}

QCoro::Task<void> StoryEngine::runEnding(int count, std::optional<QString> suggestion, QStringList chosen)
{
    const QString key = QStringLiteral("story_ending_") + num(Clock::nowMs());
    // A custom continuation reports its failure without logging it.
    auto run = runJob(key, tx("Story ending generated failed: ", "故事结尾生成失败: "), !suggestion.has_value(),
                      [this, count, suggestion, chosen] { return writeEnding(count, suggestion, chosen); });
    co_await std::move(run);
}

QCoro::Task<void> StoryEngine::writeEnding(int count, std::optional<QString> suggestion, QStringList chosen)
{
    QPointer<StoryEngine> self(this);
    const bool custom = suggestion.has_value();
    ThinkingLog::clear();
    logLine(custom ? tx("===== Start generating custom story continuation =====", "===== 开始自定义故事续写 =====")
                   : tx("===== Start generating story ending =====", "===== 开始生成故事结尾 ====="));
    logLine(tx("Story name", "故事名称") + QStringLiteral(": ") + title());
    logLine(tx("Generate count: ", "要求生成句数: ") + num(count));
    const int n = lineCount();
    const QString context = buildContextText(n, 2 * contextCount_);
    PromptCondVars vars = buildStoryContext();
    vars.append({QStringLiteral("context_text"), Json(ss(context))});
    vars.append({QStringLiteral("count"), Json(ss(num(count)))});
    if (custom) {
        logLine(tx("Suggestion: ", "续写要求: ") + *suggestion);
        logLine(tx("Role count: ", "角色条数: ") + num(chosen.size()));
        logLine(tx("Story total talk count: ", "故事总对话数量: ") + num(n));
        logLine(tx("Use context count: ", "使用上下文条数: ") + num(2 * contextCount_));
        logLine(tx("Context text length: ", "上下文文本长度: ") + num(context.size()));
        vars.append({QStringLiteral("suggestion"), Json(ss(suggestion->trimmed()))});
        restrictRoles(vars, chosen);
    } else {
        logLine(tx("Use context count: ", "使用上下文条数: ") + num(2 * contextCount_));
        logLine(tx("Story total talk count: ", "故事总对话数量: ") + num(n));
        logLine(tx("Context text length: ", "上下文文本长度: ") + num(context.size()));
        for (const auto& v : vars)
            if (v.first == QLatin1String("roles_list")) logLine(tx("Story role list: ", "故事角色列表: ") + PromptTemplates::valueText(v.second));
    }
    const QString prompt = PromptTemplates::evalWithConditions(
        getPrompt(QStringLiteral("storyEndingPrompt"), PromptTemplates::storyEndingPrompt()), vars);
    auto call = request(prompt);
    const QString reply = co_await std::move(call);
    if (!self) co_return;
    if (std::optional<Json> lines = outcome(reply, count)) {
        logLine(tx("Start saving generated talks to story data...", "开始保存生成的对话到故事数据..."));
        if (!doc_.contains("talks") || !doc_["talks"].is_array()) doc_["talks"] = Json::array();
        for (const Json& l : *lines) doc_["talks"].push_back(l);
        saveStoryData();
        logLine(tx("Dialog added to story and display first new dialog", "对话已添加到故事中，自动显示第一条新对话"));
        Q_EMIT stateChanged();
        if (readIndex_ < lineCount()) showNextTalk();
    }
    logLine(tx("Story ending generated", "故事结尾生成完成"));
}

QCoro::Task<void> StoryEngine::rewriteFrom(QString key, int count, QString suggestion, QStringList chosen)
{
    auto run = runJob(key, tx("Subsequent dialog rewrite failed: ", "后续对话重写失败: "), true,
                      [this, key, count, suggestion, chosen] { return writeFrom(key, count, suggestion, chosen); });
    co_await std::move(run);
}

QCoro::Task<void> StoryEngine::writeFrom(QString key, int count, QString suggestion, QStringList chosen)
{
    QPointer<StoryEngine> self(this);
    const QString lost = tx("Error finding current talk position", "找不到当前对话位置");
    ThinkingLog::clear();
    logLine(tx("===== Start generating rewrite =====", "===== 开始重写后续对话 ====="));
    logLine(tx("Talk ID: ", "对话ID: ") + key);
    logLine(tx("Generate count: ", "要求生成句数: ") + num(count));
    logLine(tx("Suggestion: ", "续写要求: ") + suggestion);
    logLine(tx("Role count: ", "角色条数: ") + num(chosen.size()));
    const int pos = StoryDocument::indexOfKey(talks(), key);
    if (pos < 0) {
        logAndSay(lost);
    } else {
        logLine(tx("Current talk index: ", "对话位置索引: ") + num(pos));
        const QString context = buildContextText(pos);
        logLine(tx("Context text length: ", "上下文文本长度: ") + num(context.size()));
        PromptCondVars vars = buildStoryContext();
        vars.append({QStringLiteral("context_text"), Json(ss(context))});
        vars.append({QStringLiteral("count"), Json(ss(num(count)))});
        vars.append({QStringLiteral("suggestion"), Json(ss(suggestion.trimmed()))});
        restrictRoles(vars, chosen);
        const QString prompt = PromptTemplates::evalWithConditions(
            getPrompt(QStringLiteral("storySubsequentRewritePrompt"), PromptTemplates::storySubsequentRewritePrompt()), vars);
        auto call = request(prompt);
        const QString reply = co_await std::move(call);
        if (!self) co_return;
        // Lines may have been deleted or edited while the model wrote: find the line again.
        const int now = StoryDocument::indexOfKey(talks(), key);
        if (now < 0) {
            logAndSay(lost);
        } else if (std::optional<Json> lines = outcome(reply, count)) {
            logLine(tx("Start replacing subsequent dialog", "开始替换后续对话..."));
            logLine(UiLanguage::isChinese() ? QStringLiteral("删除从位置 ") + num(now) + QStringLiteral(" 开始的所有对话")
                                            : QStringLiteral("Delete all dialogs from position: ") + num(now));
            Json& list = doc_["talks"];
            list.erase(list.begin() + now, list.end());
            for (const Json& l : *lines) list.push_back(l);
            readIndex_ = now;
            openMenu_.clear();
            saveStoryData();
            Q_EMIT linesReset();
            say(NoticeKind::info, UiLanguage::isChinese() ? QStringLiteral("已改写生成 ") + num(lines->size()) + QStringLiteral(" 句新对话")
                                                          : QStringLiteral("Generated ") + num(lines->size()) + QStringLiteral(" new dialogs"));
        }
        logLine(tx("Subsequent dialog rewrite completed", "后续对话重写完成"));
    }
}

QCoro::Task<void> StoryEngine::rewriteSingle(QString key, QString suggestion)
{
    auto run = runJob(key, tx("Rewrite single sentence failed: ", "单句对话重写失败: "), true,
                      [this, key, suggestion] { return writeSingle(key, suggestion); });
    co_await std::move(run);
}

QCoro::Task<void> StoryEngine::writeSingle(QString key, QString suggestion)
{
    QPointer<StoryEngine> self(this);
    const QString lost = tx("Error finding current talk position", "找不到当前对话位置");
    const QString failed = tx("Rewrite failed", "重写失败");
    ThinkingLog::clear();
    logLine(tx("===== Start generating rewrite single sentence =====", "===== 开始重写单句对话 ====="));
    logLine(tx("Talk ID: ", "对话ID: ") + key);
    const int pos = StoryDocument::indexOfKey(talks(), key);
    const Json talk = pos >= 0 ? talks()[size_t(pos)] : Json::object();
    logLine(tx("Current talk text: ", "当前对话内容: ") + StoryDocument::pick(talk, "text"));
    logLine(tx("Rewrite suggestion: ", "重写要求: ") + suggestion);
    if (pos < 0) {
        logAndSay(lost);
        co_return;
    }
    logLine(tx("Current talk index: ", "对话位置索引: ") + num(pos));
    const QString context = buildContextText(pos);
    logLine(tx("Context text length: ", "上下文文本长度: ") + num(context.size()));
    const Json* r = talk.contains("role_id") ? StoryDocument::roleById(roles(), talk["role_id"]) : nullptr;
    const QString speaker = r ? StoryDocument::pick(*r, "name") : tx("Unknown role", "未知角色");
    const bool aside = StoryDocument::isAside(talk);
    logLine(tx("Current role: ", "当前角色: ") + speaker);
    logLine(tx("Is aside: ", "是否为旁白: ") + (aside ? QStringLiteral("Yes") : QStringLiteral("No")));
    PromptCondVars vars = buildStoryContext();
    vars.append({QStringLiteral("context_text"), Json(ss(context))});
    vars.append({QStringLiteral("current_role_name"), Json(ss(speaker))});
    vars.append({QStringLiteral("current_text"), Json(ss(StoryDocument::pick(talk, "text")))});
    vars.append({QStringLiteral("suggestion"), Json(ss(suggestion.trimmed()))});
    vars.append({QStringLiteral("is_aside"), Json(aside)});
    const QString prompt = PromptTemplates::evalWithConditions(
        getPrompt(QStringLiteral("storySingleRewritePrompt"), PromptTemplates::storySingleRewritePrompt()), vars);
    auto call = request(prompt);
    const QString reply = co_await std::move(call);
    if (!self) co_return;
    if (reply.isEmpty()) {
        logAndSay(failed);
    } else {
        const Json lines = parseGeneratedTalks(reply, roles());
        logLine(tx("Start parsing rewrite dialog content...", "开始解析重写的对话内容..."));
        logLine(UiLanguage::isChinese() ? QStringLiteral("解析结果: ") + num(lines.size()) + QStringLiteral("句")
                                        : QStringLiteral("Parse result: ") + num(lines.size()));
        const int now = StoryDocument::indexOfKey(talks(), key);
        if (lines.size() != 1) {
            logAndSay(failed);
        } else if (now < 0) {
            logAndSay(lost);
        } else {
            logLine(tx("Rewrite content: ", "重写内容: ") + qs(lines[0]["text"].get<std::string>()));
            doc_["talks"][size_t(now)] = lines[0];
            if (openMenu_ == key) openMenu_.clear();
            saveStoryData();
            if (now < readIndex_) Q_EMIT lineChanged(now);
            logLine(tx("Rewrite success", "重写成功"));
            say(NoticeKind::info, tx("Rewrite success", "重写成功"));
        }
    }
    logLine(tx("Rewrite single sentence done", "单句对话重写完成"));
}

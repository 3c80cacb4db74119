#include "core/prompt/InjectedPrompt.h"

#include "core/l10n/Tx.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"

#include <gtest/gtest.h>

namespace {
Json stored() { return Json::parse(ss(*Preferences::instance().getString("injected_prompts"))); }

void store(const Json& list) { Preferences::instance().setString("injected_prompts", qs(list.dump())); }

struct MigrationCase {
    const char* name;
    Json in;
    Json out;
};
}

TEST(InjectedPrompt, MigrationTable)
{
    const std::vector<MigrationCase> cases = {
        {"global word", Json{{"enableStatus", "全局启用"}, {"position", "relative"}, {"role", "user"}, {"depth", 3}},
         Json{{"enableStatus", "global"}, {"position", "relative"}, {"role", "user"}, {"depth", 3}}},
        {"manual word", Json{{"enableStatus", "手动启用"}, {"position", "相对"}, {"role", "system"}, {"depth", 2}},
         Json{{"enableStatus", "manual"}, {"position", "relative"}, {"role", "system"}, {"depth", 2}}},
        {"disabled word", Json{{"enableStatus", "停用"}, {"position", "绝对"}, {"role", "system"}, {"depth", 2}},
         Json{{"enableStatus", "disabled"}, {"position", "absolute"}, {"role", "system"}, {"depth", 2}}},
        // Both spellings older versions used for the chat history.
        {"chat record word", Json{{"enableStatus", "global"}, {"position", "聊天记录"}, {"role", "system"}, {"depth", 4}},
         Json{{"enableStatus", "global"}, {"position", "chat_history"}, {"role", "system"}, {"depth", 4}}},
        {"chat history word", Json{{"enableStatus", "global"}, {"position", "聊天历史"}, {"role", "system"}, {"depth", 4}},
         Json{{"enableStatus", "global"}, {"position", "chat_history"}, {"role", "system"}, {"depth", 4}}},
        // What the page shows for a missing value is what is stored and sent.
        {"missing keys", Json{{"id", "1"}, {"content", "c"}},
         Json{{"id", "1"}, {"content", "c"}, {"enableStatus", "global"}, {"position", "relative"}, {"role", "system"}, {"depth", 1}}},
        {"null depth", Json{{"enableStatus", "global"}, {"position", "chat_history"}, {"role", "system"}, {"depth", nullptr}},
         Json{{"enableStatus", "global"}, {"position", "chat_history"}, {"role", "system"}, {"depth", 1}}},
        {"numeric text depth", Json{{"enableStatus", "global"}, {"position", "chat_history"}, {"role", "system"}, {"depth", " 7"}},
         Json{{"enableStatus", "global"}, {"position", "chat_history"}, {"role", "system"}, {"depth", 7}}},
        // Values the migration does not know stay as they are.
        {"unknown values", Json{{"enableStatus", "sometimes"}, {"position", "top"}, {"role", "narrator"}, {"depth", "deep"}, {"x", 1}},
         Json{{"enableStatus", "sometimes"}, {"position", "top"}, {"role", "narrator"}, {"depth", "deep"}, {"x", 1}}},
        {"depth zero kept", Json{{"enableStatus", "manual"}, {"position", "chat_history"}, {"role", "system"}, {"depth", 0}},
         Json{{"enableStatus", "manual"}, {"position", "chat_history"}, {"role", "system"}, {"depth", 0}}},
    };
    for (const auto& c : cases) EXPECT_EQ(InjectedPrompt::migrate(c.in), c.out) << c.name;
}

TEST(InjectedPrompt, LoadSavesOnlyWhenSomethingChanged)
{
    StorageService s;
    const Json clean = Json::array({Json{{"id", "1"}, {"name", "a"}, {"content", "x"}, {"role", "system"},
                                         {"position", "relative"}, {"depth", 1}, {"enableStatus", "global"}, {"group", ""}}});
    // Stored with a different spacing: a rewrite would change the text.
    Preferences::instance().setString("injected_prompts", qs(clean.dump(1)));
    EXPECT_EQ(InjectedPrompt::load(s), clean);
    EXPECT_EQ(*Preferences::instance().getString("injected_prompts"), qs(clean.dump(1)));

    store(Json::array({Json{{"id", "1"}, {"enableStatus", "全局启用"}, {"position", "聊天记录"}, {"depth", 5}, {"role", "user"}},
                       Json{{"id", "2"}, {"enableStatus", "manual"}, {"position", "relative"}, {"depth", 1}, {"role", "system"}}}));
    const Json loaded = InjectedPrompt::load(s);
    EXPECT_EQ(loaded[0]["enableStatus"], "global");
    EXPECT_EQ(loaded[0]["position"], "chat_history");
    EXPECT_EQ(stored(), loaded);
}

TEST(InjectedPrompt, UnreadableListIsNeverWrittenOverOnLoad)
{
    StorageService s;
    Preferences::instance().setString("injected_prompts", "{not json");
    EXPECT_TRUE(InjectedPrompt::load(s).empty());
    EXPECT_EQ(*Preferences::instance().getString("injected_prompts"), "{not json");
}

TEST(InjectedPrompt, ChipCycles)
{
    const std::vector<std::pair<QString, QString>> status = {
        {"global", "manual"}, {"manual", "disabled"}, {"disabled", "global"}, {"other", "global"}, {"", "global"}};
    for (const auto& [from, to] : status) EXPECT_EQ(InjectedPrompt::nextStatus(from), to) << from.toStdString();
    const std::vector<std::pair<QString, QString>> roles = {
        {"system", "user"}, {"user", "assistant"}, {"assistant", "system"}, {"narrator", "system"}};
    for (const auto& [from, to] : roles) EXPECT_EQ(InjectedPrompt::nextRole(from), to) << from.toStdString();
    // Three taps return to the start.
    EXPECT_EQ(InjectedPrompt::nextStatus(InjectedPrompt::nextStatus(InjectedPrompt::nextStatus("manual"))), "manual");
}

TEST(InjectedPrompt, LabelsFollowTheLanguage)
{
    EXPECT_EQ(InjectedPrompt::statusLabel("manual"), "Manual");
    EXPECT_EQ(InjectedPrompt::positionLabel("chat_history"), "Chat History");
    EXPECT_EQ(InjectedPrompt::positionLabel("absolute"), "absolute");
    EXPECT_EQ(InjectedPrompt::allName(), "All");
    UiLanguage::setChinese(true);
    EXPECT_EQ(InjectedPrompt::statusLabel("global"), QString::fromUtf8("全局启用"));
    EXPECT_EQ(InjectedPrompt::statusLabel("disabled"), QString::fromUtf8("停用"));
    EXPECT_EQ(InjectedPrompt::positionLabel("relative"), QString::fromUtf8("相对"));
    EXPECT_EQ(InjectedPrompt::roleLabel("assistant"), "Assistant");
    EXPECT_EQ(InjectedPrompt::roleLabel("bot"), "bot");
    EXPECT_EQ(InjectedPrompt::allName(), QString::fromUtf8("全部"));
}

TEST(InjectedPrompt, EnabledIdsOfAChatRecord)
{
    EXPECT_TRUE(InjectedPrompt::enabledIds(Json{{"id", "c"}}).empty());
    EXPECT_TRUE(InjectedPrompt::enabledIds(Json{{"config", Json::object()}}).empty());
    EXPECT_EQ(InjectedPrompt::enabledIds(Json{{"config", {{"enabledPromptIds", Json::array({"a", 17, nullptr})}}}}),
              (QStringList{"a", "17"}));

    const Json record{{"id", "c"}, {"title", "t"}};
    const Json with = InjectedPrompt::withEnabledIds(record, {"b", "a"});
    EXPECT_EQ(with["title"], "t");
    EXPECT_EQ(with["config"]["enabledPromptIds"], Json::array({"b", "a"}));
    const Json kept = InjectedPrompt::withEnabledIds(Json{{"config", {{"other", 1}}}}, {});
    EXPECT_EQ(kept["config"]["other"], 1);
    EXPECT_EQ(kept["config"]["enabledPromptIds"], Json::array());
}

TEST(InjectedPrompt, WhichPromptsARequestCarries)
{
    auto p = [](const char* id, Json status, Json position, Json depth, const char* content = "text", const char* role = "user") {
        Json j{{"id", id}, {"content", content}, {"role", role}};
        if (!status.is_null()) j["enableStatus"] = status;
        if (!position.is_null()) j["position"] = position;
        if (!depth.is_null()) j["depth"] = depth;
        return j;
    };
    const Json list = Json::array({
        p("g", "global", "relative", 1),
        p("m-on", "manual", "relative", 1),
        p("m-off", "manual", "relative", 1),
        p("d", "disabled", "relative", 1),
        p("none", nullptr, "relative", 1),
        p("abs", "global", "absolute", 1),
        p("nopos", "global", nullptr, 1),
        p("empty", "global", "relative", 1, ""),
        p("h3", "global", "chat_history", 3),
        p("h0", "global", "chat_history", 0),
        p("hmissing", "global", "chat_history", nullptr),
        p("h1", "manual", "chat_history", 1.9),
    });
    const QStringList enabled{"m-on", "h1"};
    QStringList rel;
    for (const auto& m : InjectedPrompt::relativeMessages(list, enabled)) rel << m.content + "@" + m.role;
    EXPECT_EQ(InjectedPrompt::relativeMessages(list, enabled).size(), 2);
    QStringList hist;
    for (const auto& m : InjectedPrompt::chatHistoryMessages(list, enabled)) hist << QString::number(m.depth);
    EXPECT_EQ(hist, (QStringList{"3", "1"}));
    EXPECT_FALSE(InjectedPrompt::takesPart(list[2], enabled));
    EXPECT_FALSE(InjectedPrompt::takesPart(list[4], enabled));
    EXPECT_TRUE(InjectedPrompt::takesPart(list[1], enabled));
}

TEST(InjectedPrompt, InsertionAtDepthsKeepsListOrder)
{
    struct Case {
        int historySize;
        QList<std::pair<int, QString>> prompts; // depth, name, in list order
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {3, {{1, "a"}}, {"h0", "h1", "h2", "a"}},
        {3, {{2, "a"}}, {"h0", "h1", "a", "h2"}},
        {3, {{3, "a"}}, {"h0", "a", "h1", "h2"}},
        {3, {{9, "a"}}, {"a", "h0", "h1", "h2"}},
        {3, {{1, "a"}, {1, "b"}}, {"h0", "h1", "h2", "a", "b"}},
        {3, {{1, "a"}, {3, "b"}, {1, "c"}, {2, "d"}}, {"h0", "b", "h1", "d", "h2", "a", "c"}},
        {2, {{7, "a"}, {5, "b"}, {7, "c"}}, {"a", "c", "b", "h0", "h1"}},
        {0, {{1, "a"}, {4, "b"}}, {"b", "a"}},
    };
    for (const auto& c : cases) {
        QList<QString> history;
        for (int i = 0; i < c.historySize; ++i) history << QStringLiteral("h%1").arg(i);
        QList<InjectedPrompt::Message> ms;
        for (const auto& [d, n] : c.prompts) ms << InjectedPrompt::Message{"system", n, d};
        const auto out = InjectedPrompt::insertIntoHistory(history, ms, [](const InjectedPrompt::Message& m) { return m.content; });
        EXPECT_EQ(QStringList(out), c.expected) << c.expected.join(',').toStdString();
    }
}

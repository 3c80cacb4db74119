#include "core/common/Clock.h"
#include "core/livepage/LivePageBridge.h"
#include "core/livepage/LivePageHtml.h"
#include "core/livepage/LivePageManager.h"
#include "core/store/DbService.h"
#include "core/store/StorageService.h"
#include "support/TaskRunner.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {
LivePageBridge::Options options(std::optional<QString> chatId = std::nullopt)
{
    LivePageBridge::Options o;
    o.page = LivePageBridge::Page{"first", "First", "<html><head></head><body>x</body></html>", Json{{"n", 1}}};
    o.chatId = std::move(chatId);
    return o;
}

// The JSON text a script element assigns to `global`, decoded.
Json assigned(const QString& html, const QString& global)
{
    const QString start = global + QStringLiteral(" = ");
    const qsizetype at = html.indexOf(start);
    if (at < 0) return Json("missing");
    const qsizetype from = at + start.size();
    const qsizetype end = html.indexOf(QStringLiteral(";</script>"), from);
    return Json::parse(html.mid(from, end - from).toStdString());
}

void addMessages(const QString& chatId, int count)
{
    DbService db;
    for (int i = 1; i <= count; ++i) {
        const QString ts = QDateTime(QDate(2024, 1, 1), QTime(0, 0).addSecs(i * 60)).toString(Qt::ISODateWithMs);
        db.appendChatMessage(chatId, Json{{"role", i % 2 ? "user" : "assistant"}, {"content", ss(QStringLiteral("m%1").arg(i))},
                                          {"timestamp", ss(ts)}});
    }
}

QStringList historyContents(const Json& env)
{
    QStringList out;
    for (const Json& m : env["history"]) out << jsonString(m, "content");
    return out;
}
}

TEST(LivePageBridge, NumericTextsBecomeNumbers)
{
    const Json in = {{"i", "42"},     {"neg", "-7"},   {"f", "3.5"},        {"e", "1e3"},  {"t", "abc"},
                     {"blank", ""},   {"sp", " 4 "},   {"nan", "NaN"},      {"inf", "Infinity"},
                     {"hex", "0x10"}, {"map", {{"a", "1"}}}, {"b", true}};
    const Json out = LivePageBridge::parseNumericValues(in);
    EXPECT_EQ(out["i"], 42);
    EXPECT_TRUE(out["i"].is_number_integer());
    EXPECT_EQ(out["neg"], -7);
    EXPECT_DOUBLE_EQ(out["f"].get<double>(), 3.5);
    EXPECT_DOUBLE_EQ(out["e"].get<double>(), 1000.0);
    for (const char* kept : {"t", "blank", "sp", "nan", "inf", "hex"}) EXPECT_TRUE(out[kept].is_string()) << kept;
    EXPECT_EQ(out["map"], (Json{{"a", "1"}})); // nested maps are not converted
    EXPECT_EQ(out["b"], true);
    EXPECT_NO_THROW(out.dump());
}

TEST(LivePageBridge, EnvironmentMergesVariablesRoleAndPersonaThenHistory)
{
    StorageService().saveLivePageEnvVariables(Json{{"answer", "42"}, {"role", "shadowed"}, {"history", "shadowed"}, {"mask", "x"}});
    addMessages("c1", 3);
    LivePageBridge::Options o = options("c1");
    o.chatEnvironment = Json{{"role", {{"name", "Alice"}, {"avatar", "file:///a.png"}}}, {"mask", nullptr}};
    LivePageBridge b(o);
    b.loadEnvironmentVariables();
    ASSERT_TRUE(b.isReady());
    const Json& env = b.mergedEnvironment();
    EXPECT_EQ(env["answer"], 42);
    EXPECT_EQ(env["role"]["name"], "Alice");
    EXPECT_TRUE(env["mask"].is_null());
    EXPECT_EQ(historyContents(env), (QStringList{"m1", "m2", "m3"}));
    EXPECT_EQ(env["history"][0]["role"], "user");
    // What the page receives is what the bridge built.
    EXPECT_EQ(assigned(b.injectedHtml(), "window.kivel.env"), env);
    EXPECT_EQ(assigned(b.injectedHtml(), "window.kivelLivePageData"), (Json{{"n", 1}}));
}

TEST(LivePageBridge, HistoryIsTheNewestTenLiveMessagesOldestFirst)
{
    addMessages("long", 25);
    DbService db;
    const Json all = db.getChatMessages("long");
    db.deleteChatMessage("long", jsonString(all.back(), "id")); // m25 is deleted
    LivePageBridge b(options("long"));
    b.loadEnvironmentVariables();
    EXPECT_EQ(historyContents(b.mergedEnvironment()),
              (QStringList{"m15", "m16", "m17", "m18", "m19", "m20", "m21", "m22", "m23", "m24"}));

    for (const std::optional<QString>& none : {std::optional<QString>(), std::optional<QString>(""), std::optional<QString>("0")}) {
        LivePageBridge preview(options(none));
        preview.loadEnvironmentVariables();
        EXPECT_FALSE(preview.mergedEnvironment().contains("history"));
        EXPECT_EQ(assigned(preview.injectedHtml(), "window.kivel.env"), Json::object());
    }
}

TEST(LivePageBridge, BridgeBlockPlacement)
{
    const Json data = {{"a", 1}};
    struct Case {
        const char* what;
        QString html;
        QString before; // the text the block must directly follow ("" = at the start)
        QString after;  // the text that must directly follow the block
    };
    const std::vector<Case> cases = {
        {"head", "<html><head><script>early()</script></head><body></body></html>", "<script>early()</script>", "</head>"},
        {"first head only", "<head></head><p></head></p>", "<head>", "</head><p>"},
        {"body", "<html><body><p>x</p></body></html>", "<html><body>", "<p>x</p>"},
        {"body with attributes", "<body class=\"k\"><p>x</p>", "", "<body class"},
        {"upper-case body", "<BODY><p>x</p></BODY>", "", "<BODY>"},
        {"fragment", "<div>hi</div>", "", "<div>hi</div>"},
    };
    for (const Case& c : cases) {
        const QString out = LivePageHtml::injectDataToHtml(c.html, data, Json::object());
        const qsizetype start = out.indexOf(QStringLiteral("<script>window.kivelLivePageData"));
        ASSERT_GE(start, 0) << c.what;
        EXPECT_TRUE(out.left(start).endsWith(c.before)) << c.what;
        const QString block = QStringLiteral("<script>window.kivelLivePageData = {\"a\":1};</script>"
                                             "<script>window.kivel = window.kivel || {}; window.kivel.env = {};</script>")
            + LivePageHtml::bridgeScript();
        EXPECT_EQ(out.mid(start, block.size()), block) << c.what;
        EXPECT_TRUE(out.mid(start + block.size()).startsWith(c.after)) << c.what;
    }
}

TEST(LivePageBridge, DataCannotEndOrReopenTheScriptElement)
{
    const QString nasty = QStringLiteral("</script><script>alert(1)</script> <!-- x \u2028 \u2029 </SCRIPT >");
    const Json data = {{"v", ss(nasty)}, {"list", {ss(nasty)}}};
    const Json env = {{"e", ss(nasty)}};
    const QString out = LivePageHtml::injectDataToHtml(QStringLiteral("<p>page</p>"), data, env);
    const qsizetype bridge = out.indexOf(LivePageHtml::bridgeScript());
    const QString scripts = out.left(bridge);
    EXPECT_FALSE(scripts.contains(QLatin1String("</script><script>alert")));
    EXPECT_FALSE(scripts.contains(QLatin1String("<!--")));
    EXPECT_FALSE(scripts.contains(QChar(0x2028)));
    EXPECT_FALSE(scripts.contains(QChar(0x2029)));
    // Exactly the element ends of the two scripts are left.
    EXPECT_EQ(scripts.count(QRegularExpression(QStringLiteral("</script"), QRegularExpression::CaseInsensitiveOption)), 2);
    EXPECT_EQ(assigned(out, "window.kivelLivePageData"), data);
    EXPECT_EQ(assigned(out, "window.kivel.env"), env);
    // The fixed bridge itself never ends its element early.
    const QString fixed = LivePageHtml::bridgeScript();
    EXPECT_EQ(fixed.count(QRegularExpression(QStringLiteral("</script"), QRegularExpression::CaseInsensitiveOption)), 2);
    EXPECT_TRUE(fixed.contains(QLatin1String("kivel_fetch")));
    EXPECT_TRUE(fixed.contains(QLatin1String("js_error")));
}

TEST(LivePageBridge, NotebookRowsArePerConversationAndWritesStayInLivepageCategories)
{
    LivePageBridge a(options("chat-a"));
    EXPECT_EQ(a.kvdataSet(Json::array({"k", "v", "livepage"})), true);
    EXPECT_EQ(a.kvdataSet(Json::array({"n", 5, "livepage_scores"})), true);
    EXPECT_EQ(a.kvdataGet(Json::array({"k", "livepage"})), "v");
    EXPECT_EQ(a.kvdataGet(Json::array({"k"})), "v");
    EXPECT_EQ(a.kvdataGet(Json::array({"n", "livepage_scores"})), "5");
    // Another overlay of the same conversation sees the row; another conversation does not.
    LivePageBridge again(options("chat-a"));
    EXPECT_EQ(again.kvdataGet(Json::array({"k", "livepage"})), "v");
    LivePageBridge other(options("chat-b"));
    EXPECT_TRUE(other.kvdataGet(Json::array({"k", "livepage"})).is_null());
    EXPECT_EQ(other.kvdataList(Json::array({"livepage"})), Json::array());

    // The model's notebooks can be read but not changed.
    DbService().setKvData("chat-a", "character", "hero", "brave");
    EXPECT_EQ(a.kvdataGet(Json::array({"hero", "character"})), "brave");
    EXPECT_EQ(a.kvdataSet(Json::array({"hero", "coward", "character"})), false);
    EXPECT_EQ(a.kvdataDelete(Json::array({"hero", "character"})), false);
    EXPECT_EQ(jsonString(DbService().getKvDataByKey("chat-a", "character", "hero"), "value"), "brave");

    const Json list = a.kvdataList(Json::array({"livepage"}));
    ASSERT_EQ(list.size(), 1u);
    std::vector<std::string> keys;
    for (auto it = list[0].begin(); it != list[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"key", "value", "created_at", "updated_at"}));

    EXPECT_EQ(a.kvdataDelete(Json::array({"k", "livepage"})), true);
    EXPECT_EQ(a.kvdataDelete(Json::array({"k", "livepage"})), false);
    EXPECT_TRUE(a.kvdataGet(Json::array()).is_null());
    EXPECT_EQ(a.kvdataSet(Json::array({"only-key"})), false);
    EXPECT_EQ(a.kvdataDelete(Json::array()), false);

    // Pages without a conversation share chat id "0".
    LivePageBridge preview(options());
    preview.kvdataSet(Json::array({"p", "1", "livepage"}));
    EXPECT_EQ(jsonString(DbService().getKvDataByKey("0", "livepage", "p"), "value"), "1");
}

TEST(LivePageBridge, ErrorReports)
{
    LivePageBridge b(options());
    int changed = 0;
    QObject::connect(&b, &LivePageBridge::jsErrorsChanged, [&] { ++changed; });
    EXPECT_EQ(b.jsError(Json::array({Json{{"type", "error"}, {"message", " boom "}, {"source", "page.js"}, {"line", 3}, {"column", 7}}})), true);
    EXPECT_EQ(b.jsError(Json::array({Json{{"type", "console"}, {"message", ""}}})), true);
    EXPECT_EQ(b.jsError(Json::array({Json{{"message", "no type"}, {"line", "x"}}})), true);
    EXPECT_EQ(b.jsError(Json::array({"plain text"})), true);
    EXPECT_EQ(b.jsError(Json::array()), true);
    // Positions no int holds are dropped, whatever number type the page sent them as.
    EXPECT_EQ(b.jsError(Json::array({Json{{"message", "far"}, {"line", 4}, {"column", 4.6e85}}})), true);
    EXPECT_EQ(b.jsError(Json::array({Json{{"message", "wide"}, {"line", 18446744073709551615ULL}, {"column", -3000000000LL}}})), true);
    EXPECT_EQ(b.jsError(Json::array({Json{{"message", "edge"}, {"line", 2147483647.0}, {"column", -2147483648LL}}})), true);
    ASSERT_EQ(b.jsErrors().size(), 6);
    EXPECT_EQ(changed, 6);
    EXPECT_EQ(b.jsErrors()[0].format(), "[error] boom @ page.js (3:7)");
    EXPECT_EQ(b.jsErrors()[1].format(), "[js] no type ");
    EXPECT_EQ(b.jsErrors()[2].format(), "[js] plain text ");
    EXPECT_EQ(b.jsErrors()[3].format(), "[js] far (4)");
    EXPECT_EQ(b.jsErrors()[4].format(), "[js] wide ");
    EXPECT_EQ(b.jsErrors()[5].format(), "[js] edge (2147483647:-2147483648)");
    LivePageJsError lineOnly{"load", "-3 - refused", QStringLiteral("kivel-livepage://x/"), 12, std::nullopt};
    EXPECT_EQ(lineOnly.format(), "[load] -3 - refused @ kivel-livepage://x/ (12)");
    b.clearJsErrors();
    EXPECT_TRUE(b.jsErrors().isEmpty());
}

TEST(LivePageBridge, PageSwitch)
{
    LivePageManager m;
    LivePageManager::NewPage target{"Target", "target", "<body><p>t</p></body>", QStringLiteral("🎯"), true,
                                    std::nullopt, QStringLiteral("{\"a\": 1, \"b\": 2}"), std::nullopt};
    ASSERT_TRUE(m.createLivePage(target));
    StorageService().saveLivePageEnvVariables(Json{{"v", "1"}});
    LivePageBridge b(options("c"));
    b.loadEnvironmentVariables();
    const Json envBefore = b.mergedEnvironment();
    int switched = 0;
    QObject::connect(&b, &LivePageBridge::pageSwitched, [&] { ++switched; });

    EXPECT_EQ(b.livepageGo(Json::array()), (Json{{"ok", false}, {"error", "slug required"}}));
    EXPECT_EQ(b.livepageGo(Json::array({"  "})), (Json{{"ok", false}, {"error", "slug required"}}));
    EXPECT_EQ(b.livepageGo(Json::array({"nope"})), (Json{{"ok", false}, {"error", "LivePage not found"}}));
    EXPECT_EQ(switched, 0);

    EXPECT_EQ(b.livepageGo(Json::array({Json{{"slug", " target "}, {"data", {{"b", 3}}}}})),
              (Json{{"ok", true}, {"slug", "target"}, {"name", "Target"}}));
    EXPECT_EQ(switched, 1);
    EXPECT_EQ(b.currentPage().slug, "target");
    EXPECT_EQ(b.currentPage().data, (Json{{"a", 1}, {"b", 3}}));
    EXPECT_EQ(assigned(b.injectedHtml(), "window.kivelLivePageData"), (Json{{"a", 1}, {"b", 3}}));
    EXPECT_EQ(b.mergedEnvironment(), envBefore);
    EXPECT_TRUE(b.injectedHtml().contains(QLatin1String("<p>t</p>")));

    // The slug-and-data form behaves alike; data that is not an object counts as none.
    EXPECT_EQ(b.livepageGo(Json::array({"target", "not an object"}))["ok"], true);
    EXPECT_EQ(b.currentPage().data, (Json{{"a", 1}, {"b", 2}}));
}

TEST(LivePageBridge, TheEndpointAnswersEachCallUnderItsId)
{
    LivePageBridge b(options("c"));
    b.kvdataSet(Json::array({"k", "stored", "livepage"}));
    QMap<QString, QString> byId;
    QObject::connect(b.endpoint(), &LivePageBridgeEndpoint::reply, [&](const QString& id, const QString& json) { byId[id] = json; });
    b.endpoint()->invoke("id-1", "kvdata_get", R"(["k","livepage"])");
    b.endpoint()->invoke("id-2", "no_such_handler", "[]");
    b.endpoint()->invoke("id-3", "kvdata_list", "not json");
    ASSERT_TRUE(waitUntil([&] { return byId.size() == 3; }));
    EXPECT_EQ(byId["id-1"], "\"stored\"");
    EXPECT_EQ(byId["id-2"], "null");
    EXPECT_EQ(Json::parse(byId["id-3"].toStdString()).size(), 1u); // no arguments: the "livepage" category
}

TEST(LivePageBridge, AFailingEnvironmentStillOpensThePage)
{
    // An unreadable database: no history, the page still gets its data and bridge.
    DbService().database().execute(QStringLiteral("DROP TABLE messages"));
    LivePageBridge::Options o = options("c");
    o.chatEnvironment = Json{{"role", {{"name", "R"}}}, {"mask", nullptr}};
    LivePageBridge b(o);
    b.loadEnvironmentVariables();
    EXPECT_TRUE(b.isReady());
    EXPECT_FALSE(b.mergedEnvironment().contains("history"));
    EXPECT_EQ(b.mergedEnvironment()["role"]["name"], "R");
    EXPECT_EQ(assigned(b.injectedHtml(), "window.kivelLivePageData"), (Json{{"n", 1}}));
}

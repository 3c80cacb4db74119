#include "core/agent/McpServerPages.h"
#include "core/store/StorageService.h"

#include <gtest/gtest.h>

namespace {
Json storedRow(const QString& id)
{
    StorageService storage;
    for (const Json& r : storage.getAllMcpServers())
        if (jsonString(r, "id") == id) return r;
    return Json();
}
}

TEST(McpServerForm, FieldChecks)
{
    EXPECT_EQ(McpServerForm::nameError(QStringLiteral("  ")), QStringLiteral("Please enter server name"));
    EXPECT_EQ(McpServerForm::nameError(QStringLiteral("wiki")), QString());
    struct Case {
        const char* url;
        const char* error;
    } cases[] = {{"", "Please enter MCP server URL"},     {"   ", "Please enter MCP server URL"}, {"http://", "Please enter valid URL"},
                 {"ftp://host/mcp", "Please enter valid URL"}, {"not a url", "Please enter valid URL"}, {" https://h/mcp ", ""}};
    for (const auto& c : cases) EXPECT_EQ(McpServerForm::urlError(QString::fromUtf8(c.url)), QString::fromUtf8(c.error)) << c.url;
}

TEST(McpServerForm, HeaderRowsBecomeTheMap)
{
    McpServerForm f;
    EXPECT_FALSE(f.headersMap().has_value());
    f.addHeader();
    f.addHeader();
    f.addHeader();
    f.updateHeader(0, QStringLiteral("X-Key"), QString()); // incomplete: not stored
    EXPECT_FALSE(f.headersMap().has_value());
    f.updateHeader(1, QStringLiteral("A"), QStringLiteral("1"));
    f.updateHeader(2, QStringLiteral("A"), QStringLiteral("2"));
    EXPECT_EQ(*f.headersMap(), (Json{{"A", "2"}}));
    f.removeHeader(1);
    EXPECT_EQ(f.headers, (QList<QPair<QString, QString>>{{"X-Key", ""}, {"A", "2"}}));
}

TEST(McpServerForm, AddsAndEditsServers)
{
    McpServerForm add;
    add.name = QStringLiteral("  Wiki ");
    add.url = QStringLiteral(" https://wiki.example/mcp ");
    add.addHeader();
    add.updateHeader(0, QStringLiteral("Authorization"), QString());
    EXPECT_EQ(add.save(), QStringLiteral("Server added"));
    McpServerListModel model;
    ASSERT_TRUE(model.load());
    ASSERT_EQ(model.rowCount(), 1);
    const McpServerConfig stored = model.server(0);
    EXPECT_EQ(stored.name, QStringLiteral("Wiki"));
    EXPECT_EQ(stored.url, QStringLiteral("https://wiki.example/mcp"));
    EXPECT_TRUE(storedRow(stored.id)["headers"].is_null());
    EXPECT_EQ(stored.id.size(), 36);

    McpServerForm edit(stored);
    edit.addHeader();
    edit.updateHeader(0, QStringLiteral("Authorization"), QStringLiteral("Bearer t"));
    edit.active = true;
    EXPECT_EQ(edit.save(), QStringLiteral("Server updated"));
    EXPECT_EQ(jsonString(storedRow(stored.id), "headers"), QStringLiteral(R"({"Authorization":"Bearer t"})"));
    McpServerForm again(McpServerConfig::fromRow(storedRow(stored.id)));
    again.removeHeader(0);
    again.save();
    EXPECT_TRUE(storedRow(stored.id)["headers"].is_null());
    EXPECT_EQ(storedRow(stored.id)["is_active"], 1);
    EXPECT_EQ(jsonString(storedRow(stored.id), "created_at"), jsonString(stored.toRow(), "created_at"));
}

TEST(McpServerForm, ImportsTheFirstEntryOfEitherShape)
{
    McpServerForm f;
    f.active = true;
    EXPECT_EQ(f.importFromJson(QStringLiteral(R"({"mcpServers":{"first":{"url":"https://a/mcp","headers":{"X-N":5,"X-B":true}},"second":{"url":"https://b"}}})")),
              QStringLiteral("Config pre filled to form"));
    EXPECT_EQ(f.name, QStringLiteral("first"));
    EXPECT_EQ(f.url, QStringLiteral("https://a/mcp"));
    EXPECT_FALSE(f.active);
    EXPECT_EQ(f.headers, (QList<QPair<QString, QString>>{{"X-N", "5"}, {"X-B", "true"}}));
    f.importFromJson(QStringLiteral(R"({"bare":{"url":"http://c/mcp"}})"));
    EXPECT_EQ(f.name, QStringLiteral("bare"));
    EXPECT_TRUE(f.headers.isEmpty());
    struct Case {
        const char* text;
        const char* start;
    } cases[] = {{"{}", "JSON no server config"},
                 {R"({"mcpServers":{}})", "JSON no server config"},
                 {R"({"s":{"headers":{}}})", "Server \"s\" has no \"url\""},
                 {"not json", "JSON parse failed: "},
                 {"[1]", "JSON parse failed: "},
                 {R"({"mcpServers":[]})", "JSON parse failed: "},
                 {R"({"s":{"url":3}})", "JSON parse failed: "}};
    for (const auto& c : cases) {
        try {
            f.importFromJson(QString::fromUtf8(c.text));
            ADD_FAILURE() << c.text;
        } catch (const std::exception& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QString::fromUtf8(c.start))) << c.text << " -> " << e.what();
        }
        EXPECT_EQ(f.name, QStringLiteral("bare")); // nothing changed
    }
}

TEST(McpServerListModel, SwitchAndDelete)
{
    for (const char* name : {"one", "two"}) {
        McpServerForm f;
        f.name = QString::fromLatin1(name);
        f.url = QStringLiteral("https://x/mcp");
        f.save();
    }
    McpServerListModel model;
    model.load();
    ASSERT_EQ(model.rowCount(), 2);
    const QString id = model.server(0).id;
    const QString name = model.server(0).name;
    EXPECT_EQ(model.toggleActive(0), name + QStringLiteral(" status updated to MCP server active"));
    EXPECT_EQ(storedRow(id)["is_active"], 1);
    EXPECT_TRUE(model.data(model.index(0), McpServerListModel::ActiveRole).toBool());
    EXPECT_EQ(model.remove(0), QStringLiteral("Server ") + name + QStringLiteral(" deleted"));
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_TRUE(storedRow(id).is_null());
}

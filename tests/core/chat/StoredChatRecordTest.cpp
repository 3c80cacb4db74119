// The stored chat record as other tools see it: the text read back with the sqlite3 command
// line and parsed by Python's json, which keeps the key order and tells 100.0 (a float) from
// 100 (an int). A record written through a parser that sorts keys, or a real written without
// its fraction, fails here even when the application reads it back happily.
#include "core/chat/ChatManagementModel.h"
#include "core/chat/ChatRecord.h"
#include "core/chat/NewChatModel.h"
#include "core/store/ChatMetaManager.h"
#include "core/store/DbService.h"
#include "core/store/StorageService.h"
#include "support/JsonKeys.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {
// Keys in stored order, then for each key the Python type of its value.
const char* const kPythonCheck = R"PY(
import json, sys
pairs = json.loads(sys.stdin.read(), object_pairs_hook=lambda p: p)
print(json.dumps({"keys": [k for k, _ in pairs], "types": {k: type(v).__name__ for k, v in pairs}}))
)PY";

QByteArray run(const QString& program, const QStringList& args, const QByteArray& input = QByteArray())
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000)) {
        ADD_FAILURE() << program.toStdString() << " is missing: run scripts/install-deps.sh";
        return {};
    }
    p.write(input);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

struct Seen {
    QStringList keys;
    Json types;
};

// The record of `chatId` as the sqlite3 CLI prints it, parsed by Python.
Seen seenByTools(const QString& chatId)
{
    const QByteArray text = run(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), DbService().getDatabasePath(),
                                                           QStringLiteral("SELECT data FROM chats WHERE id = '%1'").arg(chatId)});
    const Json out = Json::parse(run(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(kPythonCheck)}, text).toStdString(),
                                 nullptr, false);
    Seen s;
    if (!out.is_object()) {
        ADD_FAILURE() << "Python did not read the record: " << text.left(200).toStdString();
        return s;
    }
    for (const Json& k : out["keys"]) s.keys << qs(k.get<std::string>());
    s.types = out["types"];
    return s;
}

// Every number under a real key is a float to Python; the whole-number keys stay ints.
void expectNumberKinds(const Seen& seen)
{
    int reals = 0;
    for (auto it = seen.types.begin(); it != seen.types.end(); ++it) {
        const std::string& type = it.value().get_ref<const std::string&>();
        if (type != "int" && type != "float") continue;
        if (ChatRecord::isRealKey(it.key().c_str())) {
            ++reals;
            EXPECT_EQ(type, "float") << it.key();
        }
    }
    EXPECT_GE(reals, 5) << "the display ratio, opacities and sizes";
    EXPECT_EQ(seen.types["max_memories"], "int");
}
} // namespace

TEST(StoredChatRecord, KeyOrderAndRealsAsOtherToolsReadThem)
{
    StorageService storage;
    storage.saveRoleConfigs(Json::parse(R"([{"id":"r1","name":"Alice","first_message":"Hi {{user}}."}])"));
    storage.saveMaskConfigs(Json::parse(R"([{"id":"m1","name":"Me","isActive":"true"}])"));
    storage.saveApiConfigs(Json::parse(R"([{"id":"a1","name":"Local","isActive":"true","apiKey":"k"}])"));
    // Stored defaults with whole numbers under real keys, as older versions wrote them.
    storage.saveDefaultDisplaySettings(Json::parse(R"({"chat_display_ratio":100,"font_size":18,"user_text_opacity":1})"));

    // A new chat, as the new-chat dialog stores it.
    NewChatModel dialog;
    dialog.load(storage, QStringLiteral("r1"));
    Json created = dialog.buildRecord(storage.getDefaultDisplaySettings(), QDateTime(QDate(2024, 6, 1), QTime(9, 0)), "c1");
    const QStringList createdKeys = keysOf(created);
    created["a_later_version_key"] = "kept"; // unknown to this version
    ChatMetaManager::instance().addChatRecord(created);

    Seen seen = seenByTools("c1");
    QStringList expected = createdKeys;
    expected.removeAll("messages"); // the messages have their own table
    expected << "a_later_version_key";
    EXPECT_EQ(seen.keys, expected);
    EXPECT_EQ(seen.types["chat_display_ratio"], "float") << "100 from the stored defaults is written 100.0";
    EXPECT_EQ(seen.types["font_size"], "float");
    expectNumberKinds(seen);

    // Saved by the settings page: known keys in the page's order, the unknown one kept.
    ChatManagementModel page(*storage.getChatMetaData("c1"));
    page.load(storage);
    page.display.setValue("chat_display_ratio", Json(80));
    page.maxMemories = 250;
    Json saved = page.buildSaveRecord();
    ChatMetaManager::instance().updateChatRecord(saved);

    seen = seenByTools("c1");
    expected = keysOf(saved);
    expected.removeAll("messages");
    EXPECT_EQ(seen.keys, expected);
    EXPECT_TRUE(seen.keys.contains("a_later_version_key"));
    EXPECT_EQ(seen.types["chat_display_ratio"], "float");
    expectNumberKinds(seen);
    const QByteArray ratio = run("sqlite3", {"-readonly", DbService().getDatabasePath(),
                                             "SELECT json_extract(data, '$.chat_display_ratio') || '|' || json_extract(data, '$.max_memories') "
                                             "FROM chats WHERE id = 'c1'"});
    EXPECT_EQ(ratio.trimmed(), "80.0|250");
}

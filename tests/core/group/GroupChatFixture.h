/*
 * Runs a group conversation in-process against a scripted model. SetUp installs a handler that
 * finds the speaker in each request, notes it in asked and replies from script or with a default
 * line. A test fills script and dialogs, calls open to store the record and start the engine,
 * drives it with say, then inspects the stored messages, request bodies or speakers. IndexCalls is
 * separate: the fixture does not install it.
 */
#pragma once
// A group chat stored in a fresh database, its engine and a loopback model that answers as
// whichever role the request asks to play.
#include "core/chat/ChatEngineFixture.h"
#include "core/group/GroupChatEngine.h"
#include "core/store/MessageIndexer.h"

#include <QRegularExpression>
#include <functional>
#include <map>
#include <mutex>

namespace grouptest {
using namespace chattest;

struct ScriptedGroupDialogs : GroupChatDialogs {
    bool regenerate = true;
    std::optional<QString> edited;
    // Counts the regenerate confirmations; requests for edited text are not counted.
    int asked = 0;
    QCoro::Task<bool> confirmRegenerate() override
    {
        ++asked;
        co_return regenerate;
    }
    QCoro::Task<std::optional<QString>> editMessageText(QString) override { co_return edited; }
};

// Records what the full-text index was told, as "<call> <message id> <text>".
struct IndexCalls : MessageIndexer {
    QStringList calls;
    void addMessageToIndex(const QString&, const QString& id, const QString&, const QString& content, const QString&) override
    {
        calls << "add " + id + " " + content;
    }
    // The prefix keeps the two kinds of update apart: for id m1 and content Hi, updateFts gives
    // "index m1 Hi", otherwise "text m1 Hi".
    void updateMessageInIndex(const QString&, const QString& id, const QString& content, bool updateFts) override
    {
        calls << QString(updateFts ? "index " : "text ") + id + " " + content;
    }
    void deleteMessageFromIndex(const QString&, const QString& id) override { calls << "delete " + id; }
    void clearChatIndex(const QString&) override { calls << "clear"; }
    void deleteChatIndexSince(const QString&, const QString& id) override { calls << "since " + id; }
    Json searchMessages(const QString&, const QString&, int) override { return Json::array(); }
    qint64 getChatIndexCount(const QString&) override { return 0; }
    void rebuildChatIndexWithProgress(const QString&, const Json&, const Progress&) override {}
};

// The role a request asks the model to play (from the built-in group prompt).
inline QString speakerOf(const Json& body)
{
    // The lazy group stops at the first " in a group chat", so "playing the role of Alice in a
    // group chat" gives "Alice".
    static const QRegularExpression re(QStringLiteral("playing the role of (.+?) in a group chat"));
    for (const Json& m : body["messages"]) {
        const auto match = re.match(jsonString(m, "content"));
        if (match.hasMatch()) return match.captured(1);
    }
    // With no match the handler records an empty speaker and, unless script has an entry for it,
    // answers " here".
    return QString();
}

class GroupTest : public ::testing::Test {
protected:
    FakeHttpServer server;
    std::shared_ptr<RecordingToasts> toasts = std::make_shared<RecordingToasts>();
    std::shared_ptr<ScriptedGroupDialogs> dialogs = std::make_shared<ScriptedGroupDialogs>();
    StorageService storage;
    std::unique_ptr<GroupChatEngine> engine;
    // What each role answers; a role without an entry answers "<name> here".
    std::map<QString, std::function<FakeResponse(const Json& body)>> script;
    // Guards asked, and the handler's lookup in script. Tests write script without it, so fill
    // script before a request can be running.
    std::mutex mutex;
    QStringList asked; // speakers in the order the model was asked

    void SetUp() override
    {
        PathUtils::init();
        server.on("POST", "/v1/chat/completions", [this](const RecordedRequest& r) {
            const Json body = Json::parse(r.body);
            const QString who = speakerOf(body);
            // Copied out under the lock and called after it is released, so a scripted answer may
            // itself call speakersAsked() without deadlocking.
            std::function<FakeResponse(const Json&)> answer;
            {
                std::lock_guard<std::mutex> lock(mutex);
                asked << who;
                if (auto it = script.find(who); it != script.end()) answer = it->second;
            }
            if (answer) return answer(body);
            const std::string text = ss(who + " here");
            // The cut after two bytes makes a streamed reply arrive in two pieces, "Al" and "ice
            // here" for Alice. A body without "stream" gets the whole text.
            return body.value("stream", false) ? streamed({text.substr(0, 2), text.substr(2)}) : whole(text);
        });
    }
    void TearDown() override
    {
        // The engine is null if the test never called open. It is destroyed here because script,
        // mutex and asked are declared after it and would otherwise be destroyed first.
        if (engine) engine->close(QString());
        engine.reset();
    }

    // extra is the text of a JSON object merged last, so its keys add to or replace the defaults.
    static Json role(const char* name, const char* desp = "", const char* extra = nullptr)
    {
        Json r{{"id", std::string("r-") + name}, {"name", name}, {"desp", desp}, {"avatar", std::string("rel://") + name + ".png"}};
        if (extra) r.update(Json::parse(extra));
        return r;
    }
    Json groupRecord(Json roles = Json())
    {
        // Only a null value selects the three default roles; an explicit empty array stays a group
        // without roles.
        if (roles.is_null()) roles = Json::array({role("Alice", "bright"), role("Bob", "calm"), role("Carol", "shy")});
        return Json{{"id", "g1"}, {"title", "Team"}, {"is_group_chat", true}, {"roles", roles}, {"api", account(server)}};
    }

    GroupChatEngine& open(Json record)
    {
        // The engine gets the record as read back from storage, not the argument. The lookup is by
        // "g1", so a custom record must keep that id.
        ChatMetaManager::instance().addChatRecord(record);
        GroupChatServices s;
        s.toasts = toasts;
        s.dialogs = dialogs;
        engine = std::make_unique<GroupChatEngine>(StorageService().getChatMetaData("g1").value(), s);
        engine->start();
        return *engine;
    }
    // Needs open() first, since engine is null until then.
    void say(const QString& text)
    {
        engine->setInputText(text);
        runTask(engine->sendMessage());
    }
    // role:sender:content of every stored message, oldest first.
    QStringList storedTexts()
    {
        QStringList out;
        for (const Json& m : storage.getChatMessages("g1"))
            out << jsonString(m, "role") + ":" + jsonString(m, "sender") + ":" + jsonString(m, "content");
        return out;
    }
    // Parses every recorded request whatever its path; a body that is not JSON makes parse throw.
    std::vector<Json> requestBodies() const
    {
        std::vector<Json> out;
        for (const auto& r : server.requests()) out.push_back(Json::parse(r.body));
        return out;
    }
    QStringList speakersAsked()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return asked;
    }
};

} // namespace grouptest

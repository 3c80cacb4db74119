/*
 * Runs a real chat engine with recording doubles for toasts, dialogs and memory, against either a
 * fake HTTP server or a scripted model. A test builds a record, opens it, sends text and then
 * checks what was stored, requested and shown. Opening writes the record to storage first and
 * hands the engine the copy read back. The doubles belong to the fixture, so what they recorded
 * outlasts an engine that is closed and opened again within one test.
 */
#pragma once
// A conversation stored in a fresh database, an engine over it and a loopback model.
#include "ChatTestSupport.h"
#include "core/chat/ChatEngine.h"
#include "core/chat/ChatEngineImpl.h"
#include "core/chat/ChatRecord.h"
#include "core/store/ChatMetaManager.h"
#include "core/store/MessageManager.h"
#include "core/store/PathUtils.h"
#include "core/store/StorageService.h"
#include "core/store/TimeStamp.h"

#include <QDateTime>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

// Reaches the engine's private settings for checks.
class ChatEngineTestAccess {
public:
    // Reading through e.d needs the complete private type, which is why ChatEngineImpl.h is
    // included here.
    static QStringList knowledgeBooks(ChatEngine& e) { return e.d->enabledKnowledgeBooks; }
};

namespace chattest {

struct RecordingToasts : ChatToastSink {
    QStringList infos, warnings, errors, persistent;
    int cleared = 0;
    void showInfo(const QString& t) override { infos << t; }
    void showWarning(const QString& t) override { warnings << t; }
    void showError(const QString& t) override { errors << t; }
    void showPersistent(const QString& t, const QString&) override { persistent << t; }
    void clear() override { ++cleared; }
};

struct ScriptedDialogs : ChatDialogPresenter {
    // These optionals stay empty until a test sets them, so a dialog opened without a prepared
    // answer returns no choice.
    std::optional<RegenerateChoice> regenerate;
    std::optional<QString> edited;
    std::optional<NewTopicChoice> newTopic;
    bool backtrack = true;
    bool summary = false;
    bool offeredUndo = false;
    QCoro::Task<std::optional<RegenerateChoice>> askRegenerate(bool canUndo) override
    {
        offeredUndo = canUndo;
        co_return regenerate;
    }
    QCoro::Task<std::optional<QString>> editMessageText(QString) override { co_return edited; }
    QCoro::Task<std::optional<NewTopicChoice>> askNewTopic(bool) override { co_return newTopic; }
    QCoro::Task<bool> confirmBacktrack() override { co_return backtrack; }
    QCoro::Task<bool> confirmMemorySummary() override { co_return summary; }
};

struct RecordingMemory : ChatMemoryStore {
    QStringList known;
    QList<QStringList> saved;
    bool failWrites = false;
    QStringList getEnabledMemories(const QString&) override { return known; }
    // Returns true when at least one text was known before this call: with known holding a, saving
    // a and b returns true. Repeats are still appended, so known becomes a, a, b. The failure is
    // thrown before anything is recorded, leaving both lists as they were.
    bool saveMemory(const QString&, const QStringList& texts, bool, int) override
    {
        if (failWrites) throw std::runtime_error("disk full");
        saved << texts;
        bool any = false;
        for (const QString& t : texts) any = any || known.contains(t);
        known << texts;
        return any;
    }
};

// A model that answers from a script: the stream events, or a whole reply; it records the
// requests it was given.
struct ScriptedAI : ChatAIFactory {
    std::vector<AIStreamEvent> events;
    QString wholeReply;
    std::optional<QString> wholeFailure;
    std::vector<AIChatRequest> requests;
    int made = 0;

    struct Service : AIService {
        // A plain pointer back to the factory, which must therefore outlive the services it made.
        ScriptedAI* owner;
        explicit Service(ScriptedAI* o) : owner(o) {}
        QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest request) override
        {
            owner->requests.push_back(request);
            if (owner->wholeFailure) throw std::runtime_error(owner->wholeFailure->toStdString());
            co_return AIChatResponse{owner->wholeReply};
        }
        AIChatStream createChatCompletionStream(AIChatRequest request) override
        {
            owner->requests.push_back(request);
            // The script is copied before the first event goes out, so replacing the owner's
            // events does not disturb a stream already running. Failures are yielded as events,
            // not thrown, so the script can continue after one.
            const auto events = owner->events;
            for (auto e : events) co_yield e;
        }
        QCoro::Task<Json> createImage(QString, Json) override { co_return Json(); }
        QCoro::Task<QStringList> getModelList() override { co_return QStringList(); }
        void dispose() override {}
    };
    std::shared_ptr<AIService> createChatService(const ApiConfig&) override
    {
        // Counts chat services only; a summary service leaves the number alone, though its
        // requests land in the same list.
        ++made;
        return std::make_shared<Service>(this);
    }
    std::shared_ptr<AIService> createSummaryService(const ApiConfig&) override { return std::make_shared<Service>(this); }
};

class EngineTest : public ::testing::Test {
protected:
    FakeHttpServer server;
    std::shared_ptr<RecordingToasts> toasts = std::make_shared<RecordingToasts>();
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    std::shared_ptr<RecordingMemory> memory = std::make_shared<RecordingMemory>();
    StorageService storage;
    std::unique_ptr<ChatEngine> engine;
    int clock = 0;

    void SetUp() override { PathUtils::init(); }
    void TearDown() override
    {
        // A test that reset its own engine leaves the pointer null, so closing has to be
        // conditional.
        if (engine) engine->close(QString());
        engine.reset();
    }

    Json baseRecord(const QString& id = "chat-1")
    {
        Json r{{"id", ss(id)}, {"title", "T"}, {"api", account(server)}, {"messages", Json::array()}};
        return r;
    }

    // Stores the record (and its messages) as the chat list would.
    void store(Json record) { ChatMetaManager::instance().addChatRecord(record); }

    // A message timestamp strictly after the previous one.
    std::string stamp()
    {
        // The counter goes up before use, so the first stamp of a test is 08:00:01 and the next
        // 08:00:02.
        return ss(TimeStamp::format(QDateTime(QDate(2025, 1, 1), QTime(8, 0)).addSecs(++clock)));
    }
    Json message(const char* role, const QString& content) { return Json{{"role", role}, {"content", ss(content)}, {"timestamp", stamp()}}; }

    ChatEngine& open(const Json& record) { return openWith(record, nullptr); }
    // The fixture's toasts, dialogs and memory, no pause before the after-steps; `adjust`
    // puts in what a test wants to watch.
    ChatEngine& openWith(const Json& record, std::shared_ptr<ChatAIFactory> ai,
                         const std::function<void(ChatEngineServices&)>& adjust = {})
    {
        store(record);
        ChatEngineServices s;
        s.ai = ai;
        s.toasts = toasts;
        s.dialogs = dialogs;
        s.memory = memory;
        s.afterStepPauseMs = 0;
        // Runs after the defaults are filled in, so a test can override any of them, including the
        // zero pause.
        if (adjust) adjust(s);
        engine = std::make_unique<ChatEngine>(storage.getChatRecord(jsonString(record, "id")), s);
        engine->start();
        // A timeout here marks the test failed but still returns the engine, so later checks run
        // as well.
        EXPECT_TRUE(waitUntil([&] { return engine->servicesReady(); }));
        return *engine;
    }

    void send(const QString& text)
    {
        engine->setInputText(text);
        runTask(engine->sendMessage());
    }

    // The chat/completions requests the model received.
    std::vector<Json> chatRequests() const
    {
        // Only traffic to the fake server shows here; with a ScriptedAI the requests are in its
        // own list.
        std::vector<Json> out;
        for (const auto& r : server.requests())
            if (r.path == "/v1/chat/completions") out.push_back(Json::parse(r.body));
        return out;
    }

    // Reads storage rather than the engine's own messages, but needs the engine for its chat id,
    // so it must be called before the engine is reset.
    Json stored() { return storage.getChatMessages(engine->chatId()); }
    QStringList storedTexts()
    {
        QStringList out;
        for (const Json& m : stored()) out << jsonString(m, "role") + ":" + jsonString(m, "content");
        return out;
    }
};

} // namespace chattest

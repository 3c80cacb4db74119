#pragma once
// Streamed replies of every dialect, built from the same pieces of text: many events in one
// read, followed by the end mark, a cut, a body that ends without its mark, or silence.
#include "core/ai/AIErrorText.h"
#include "core/ai/AIService.h"
#include "core/common/Json.h"
#include "support/FakeHttpServer.h"
#include "support/TaskRunner.h"

#include <QCoreApplication>
#include <QCoro/QCoroAsyncGenerator>
#include <QElapsedTimer>
#include <functional>
#include <memory>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace StreamBursts {

// How a dialect puts text on the wire. `event` gives the whole SSE event (lines and the blank
// line after them) for one piece of text; `end` what ends a streamed reply; `whole` has the
// server answer a whole reply of one text; `start` goes before the first event.
struct Wire {
    const char* name;
    std::function<std::string(const std::string& text)> event;
    std::string end;
    std::function<void(FakeHttpServer&, const std::string& text)> whole;
    std::string start;
};

// `json` with the string "\x01" in it (written "\u0001") replaced by `escaped`, the inside of a
// JSON string as a server writes it: text no JSON library here writes, a lone half of a
// surrogate pair ("\ud83c") among them.
inline std::string withEscaped(std::string json, const std::string& escaped)
{
    const std::string placeholder = "\\u0001";
    for (size_t at = json.find(placeholder); at != std::string::npos; at = json.find(placeholder, at + escaped.size()))
        json.replace(at, placeholder.size(), escaped);
    return json;
}

// A whole reply of `json` (made with "\x01" for the text) to every POST.
inline void serveJson(FakeHttpServer& server, const Json& json, const std::string& escaped)
{
    server.reply("POST", "*", FakeResponse{200, "application/json", withEscaped(json.dump(), escaped)});
}

inline std::string sseData(const Json& data, const char* event = nullptr)
{
    std::string out;
    if (event) out += std::string("event: ") + event + "\n";
    return out + "data: " + data.dump() + "\n\n";
}

inline Wire openai()
{
    return {"openai", [](const std::string& t) { return sseData(Json{{"choices", Json::array({Json{{"index", 0}, {"delta", Json{{"content", t}}}}})}}); },
            sseData(Json{{"choices", Json::array({Json{{"index", 0}, {"delta", Json::object()}, {"finish_reason", "stop"}}})}}) + "data: [DONE]\n\n",
            [](FakeHttpServer& server, const std::string& text) {
                serveJson(server,
                          Json{{"id", "c1"}, {"object", "chat.completion"}, {"created", 1}, {"model", "m"},
                               {"choices", Json::array({Json{{"index", 0}, {"message", Json{{"role", "assistant"}, {"content", "\x01"}}},
                                                             {"finish_reason", "stop"}}})}},
                          text);
            }};
}

inline Wire claude()
{
    return {"claude",
            [](const std::string& t) {
                return sseData(Json{{"type", "content_block_delta"}, {"index", 0}, {"delta", Json{{"type", "text_delta"}, {"text", t}}}},
                               "content_block_delta");
            },
            sseData(Json{{"type", "content_block_stop"}, {"index", 0}}, "content_block_stop")
                + sseData(Json{{"type", "message_stop"}}, "message_stop"),
            [](FakeHttpServer& server, const std::string& text) {
                serveJson(server,
                          Json{{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"},
                               {"content", Json::array({Json{{"type", "text"}, {"text", "\x01"}}})}, {"stop_reason", "end_turn"}},
                          text);
            },
            sseData(Json{{"type", "message_start"}, {"message", Json{{"id", "msg_1"}, {"role", "assistant"}}}}, "message_start")
                + sseData(Json{{"type", "content_block_start"}, {"index", 0}, {"content_block", Json{{"type", "text"}, {"text", ""}}}},
                          "content_block_start")};
}

inline Wire gemini()
{
    return {"gemini",
            [](const std::string& t) {
                return sseData(Json{{"candidates", Json::array({Json{{"content", Json{{"role", "model"}, {"parts", Json::array({Json{{"text", t}}})}}}}})}});
            },
            sseData(Json{{"candidates", Json::array({Json{{"content", Json{{"role", "model"}, {"parts", Json::array({Json{{"text", ""}}})}}},
                                                          {"finishReason", "STOP"}}})}}),
            [](FakeHttpServer& server, const std::string& text) {
                serveJson(server,
                          Json{{"candidates", Json::array({Json{{"content", Json{{"role", "model"}, {"parts", Json::array({Json{{"text", "\x01"}}})}}},
                                                                {"finishReason", "STOP"}}})}},
                          text);
            }};
}

inline Wire coze()
{
    return {"coze", [](const std::string& t) { return sseData(Json{{"content", t}}, "conversation.message.delta"); },
            sseData(Json{{"usage", Json::object()}}, "conversation.chat.completed"),
            [](FakeHttpServer& server, const std::string& text) {
                // Create the chat, find it completed, list its messages.
                server.reply("POST", "*", FakeResponse{200, "application/json", R"({"code":0,"data":{"id":"chat1","conversation_id":"conv1"}})"});
                server.reply("GET", "*", FakeResponse{200, "application/json", R"({"code":0,"data":{"id":"chat1","status":"completed"}})"});
                server.reply("GET", "/v3/chat/message/list",
                             FakeResponse{200, "application/json",
                                          withEscaped(Json{{"code", 0}, {"data", Json::array({Json{{"role", "assistant"}, {"type", "answer"}, {"content", "\x01"}}})}}.dump(),
                                                      text)});
            }};
}

enum class After { end, cut, unmarked, silence };

inline const char* nameOf(After a)
{
    switch (a) {
    case After::end: return "the end mark";
    case After::cut: return "a cut";
    case After::unmarked: return "a body without its end mark";
    case After::silence: return "silence";
    }
    return "";
}

// `pieces` events of `wire`, all in one write, then `after`.
inline FakeResponse burst(const Wire& wire, const std::vector<std::string>& pieces, After after)
{
    std::string events = wire.start;
    for (const std::string& p : pieces) events += wire.event(p);
    FakeResponse r{200, "text/event-stream", ""};
    switch (after) {
    case After::end: r.body = events + wire.end; break;
    case After::unmarked: r.body = events; break;
    case After::cut:
        r.chunks = {events};
        r.closeMidStream = true;
        break;
    case After::silence:
        // Comments now and then keep the connection open until the reader goes.
        r.chunks = {events, ": waiting\n\n"};
        r.endless = true;
        r.chunkDelayMs = 20;
        break;
    }
    return r;
}

// The events of `stream` until its end, or until `texts` pieces of text came (then it is
// dropped, as a reader that stops does).
inline QCoro::Task<std::vector<AIStreamEvent>> read(AIChatStream stream, int texts = -1)
{
    std::vector<AIStreamEvent> out;
    int seen = 0;
    QCORO_FOREACH(const AIStreamEvent& ev, stream) {
        out.push_back(ev);
        if (!ev.isError() && !ev.chunk.content.isEmpty() && ++seen == texts) break;
    }
    co_return out;
}

using MakeService = std::function<std::shared_ptr<AIService>(const FakeHttpServer&)>;

// One service of `wire`'s dialect (made by `make` for each server) against bursts of 1, 2, 10
// and 1,000 events in one read, followed by each of After: every piece of text arrives in
// order, and the stream ends as what followed says.
inline void readEveryBurst(const Wire& wire, const MakeService& make)
{
    for (const After after : {After::end, After::cut, After::unmarked, After::silence}) {
        for (const int n : {1, 2, 10, 1000}) {
            SCOPED_TRACE(std::string(wire.name) + ", " + std::to_string(n) + " events, then " + nameOf(after));
            std::vector<std::string> pieces;
            QString expected;
            for (int i = 0; i < n; ++i) {
                pieces.push_back(std::string(1, char('a' + i % 26)) + (i % 7 == 0 ? " \xE4\xB8\xAD" : ""));
                expected += QString::fromStdString(pieces.back());
            }
            auto server = std::make_unique<FakeHttpServer>();
            server->on("POST", "*", [&](const RecordedRequest&) { return burst(wire, pieces, after); });
            const std::shared_ptr<AIService> service = make(*server);
            AIChatRequest request;
            request.model = QStringLiteral("m");
            request.messages = {AIMessage{AIMessageRole::user, QStringLiteral("hi"), std::nullopt}};
            const auto events = runTask(read(service->createChatCompletionStream(request), after == After::silence ? n : -1));

            QString text;
            int failures = 0;
            int done = 0;
            for (const AIStreamEvent& ev : events) {
                if (ev.isError()) ++failures;
                else text += ev.chunk.content;
                done += ev.chunk.isDone ? 1 : 0;
            }
            EXPECT_EQ(text, expected);
            ASSERT_FALSE(events.empty());
            switch (after) {
            case After::end:
                EXPECT_EQ(failures, 0);
                EXPECT_EQ(done, 1);
                EXPECT_TRUE(events.back().chunk.isDone);
                break;
            case After::cut:
            case After::unmarked:
                EXPECT_EQ(failures, 1);
                EXPECT_EQ(done, 0);
                ASSERT_TRUE(events.back().isError());
                if (after == After::unmarked) {
                    EXPECT_EQ(*events.back().error, AIErrorText::streamWithoutEndMark());
                } else {
                    EXPECT_NE(*events.back().error, AIErrorText::streamWithoutEndMark());
                }
                break;
            case After::silence:
                EXPECT_EQ(failures, 0);
                EXPECT_EQ(done, 0);
                break;
            }
            service->dispose();
            if (after == After::silence) {
                // The reader has gone, but the reply goes on until its server does: let its
                // reading see the end, so nothing of it is still waiting when the program ends.
                server.reset();
                QElapsedTimer pause;
                pause.start();
                while (pause.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            }
        }
    }
}

// `text` as a server made from UTF-16 writes it inside a JSON string, cut into pieces of
// `units` UTF-16 units each: a character outside the first plane may be cut between its halves.
inline std::vector<std::string> escapedPieces(const QString& text, int units)
{
    std::vector<std::string> out;
    for (qsizetype at = 0; at < text.size(); at += units) {
        std::string piece;
        for (const QChar c : text.mid(at, units)) {
            const char16_t u = c.unicode();
            if (u == '"' || u == '\\') piece += std::string("\\") + char(u);
            else if (u >= 0x20 && u < 0x7F) piece += char(u);
            else piece += QStringLiteral("\\u%1").arg(unsigned(u), 4, 16, QLatin1Char('0')).toStdString();
        }
        out.push_back(piece);
    }
    return out;
}

// Texts whose pieces (as the server escapes them) cut a character between its halves, and what
// the user must read of each, streamed or whole.
struct SplitCase {
    const char* name;
    std::vector<std::string> pieces;
    QString text;
};

inline std::vector<SplitCase> splitCases()
{
    const QString globe = QString::fromUtf8("\xF0\x9F\x8C\x8D");
    const QString lone(QChar(0xFFFD));
    const QString mixed = QString::fromUtf8("Hi \xF0\x9F\x8C\x8D\xF0\x9F\x98\x80 \"na\xC3\xAFve\" \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x8C\x8D\xF0\x9F\x8C\x8D\xF0\x9F\x8C\x8D end");
    return {
        {"halves in two pieces", {"A\\ud83c", "\\udf0dB"}, QStringLiteral("A") + globe + QStringLiteral("B")},
        {"cut every seven units", escapedPieces(mixed, 7), mixed},
        {"a first half at the very end", {"A\\ud83c"}, QStringLiteral("A") + lone},
        {"a first half the next piece does not finish", {"A\\ud83c", "B"}, QStringLiteral("A") + lone + QStringLiteral("B")},
        {"a second half with nothing before it", {"\\udf0dB"}, lone + QStringLiteral("B")},
        {"a half inside a piece", {"x\\ud83cy"}, QStringLiteral("x") + lone + QStringLiteral("y")},
    };
}

// `wire`'s streamed and whole replies of every split case: the text arrives whole, no event is
// refused or lost for a half, and a half without its partner reads as U+FFFD.
inline void readSplitCharacters(const Wire& wire, const MakeService& make)
{
    for (const SplitCase& c : splitCases()) {
        SCOPED_TRACE(std::string(wire.name) + ": " + c.name);
        AIChatRequest request;
        request.model = QStringLiteral("m");
        request.messages = {AIMessage{AIMessageRole::user, QStringLiteral("hi"), std::nullopt}};
        // Streamed to its end mark, and cut off before it: the text that came is the same.
        for (const bool marked : {true, false}) {
            std::string body = wire.start;
            for (const std::string& p : c.pieces) body += withEscaped(wire.event("\x01"), p);
            FakeHttpServer server;
            server.reply("POST", "*", FakeResponse{200, "text/event-stream", marked ? body + wire.end : body});
            const std::shared_ptr<AIService> service = make(server);
            QString text;
            int done = 0;
            int failures = 0;
            int textAfterDone = 0;
            for (const AIStreamEvent& ev : runTask(read(service->createChatCompletionStream(request)))) {
                if (ev.isError()) ++failures;
                else text += ev.chunk.content;
                // A reader may stop at the end mark: what the reply said must have come by then.
                if (done > 0 && !ev.chunk.content.isEmpty()) ++textAfterDone;
                done += ev.chunk.isDone ? 1 : 0;
            }
            EXPECT_EQ(textAfterDone, 0) << "text after the end mark";
            EXPECT_EQ(text, c.text) << (marked ? "streamed" : "streamed without the end mark");
            EXPECT_EQ(done, marked ? 1 : 0);
            EXPECT_EQ(failures, marked ? 0 : 1);
            service->dispose();
        }
        {
            std::string all;
            for (const std::string& p : c.pieces) all += p;
            FakeHttpServer server;
            wire.whole(server, all);
            const std::shared_ptr<AIService> service = make(server);
            EXPECT_EQ(runTask(service->createChatCompletion(request)).content, c.text) << "whole";
            service->dispose();
        }
    }
}

} // namespace StreamBursts

// Every client that takes a whole body, against every framing a server may send it in: a body
// is taken only when it came whole (its declared length reached, its last chunk seen, its
// compressed stream ended); otherwise the call fails with that cause, and nothing of it is
// cached, saved or handed on.
#include "AITestSupport.h"
#include "core/agent/AgentService.h"
#include "core/agent/ToolService.h"
#include "core/agent/WebPageFetcher.h"
#include "core/ai/AIErrorText.h"
#include "core/ai/AIHttpClient.h"
#include "core/ai/AIServiceFactory.h"
#include "core/apiconfig/ApiConnectionTest.h"
#include "core/common/AppPaths.h"
#include "core/discovery/BrowserDownload.h"
#include "core/discovery/HubFetch.h"
#include "core/livepage/LivePageFetcher.h"
#include "core/media/MediaHttp.h"
#include "core/media/SpeechService.h"
#include "core/media/TtsService.h"
#include "core/media/VideoCacheService.h"
#include "core/media/VoiceRecognitionService.h"
#include "core/memory/VectorizationService.h"
#include "core/moments/UnsplashClient.h"
#include "support/RawHttpPeer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>

namespace {
// Text that compresses about as well as prose does.
QByteArray letters(qsizetype n)
{
    QByteArray out(n, Qt::Uninitialized);
    quint32 x = 12345;
    for (qsizetype i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = char('a' + (x >> 16) % 26);
    }
    return out;
}

QString describeFailure(const std::function<QString()>& run)
{
    try {
        return run();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

QString whole(qsizetype n) { return QStringLiteral("whole %1").arg(n); }

ApiConfig account(const char* spec, const RawHttpPeer& peer)
{
    return ApiConfig{{"apiSpec", spec},     {"apiBaseUrl", ss(peer.url(QStringLiteral("/v1")))}, {"apiKey", "sk-whole-test-0123456789"},
                     {"chatModel", "m"},    {"embeddingModel", "e"}, {"speechModel", "tts-1"}};
}

AIChatRequest hello()
{
    AIChatRequest r;
    r.model = QStringLiteral("m");
    r.messages = {msg(AIMessageRole::user, QStringLiteral("hi"))};
    return r;
}

int filesIn(const QString& dir) { return int(QDir(dir).entryList(QDir::Files).size()); }

// Plays nothing and ends at once.
class InstantPlayer : public SpeechPlayer {
public:
    explicit InstantPlayer(qsizetype* played) : played_(played) {}
    QCoro::Task<void> play(QByteArray mp3) override
    {
        *played_ = mp3.size();
        co_return;
    }
    void stop() override {}
    bool playing() const override { return false; }

private:
    qsizetype* played_;
};

struct Client {
    const char* name;
    const char* type; // the answer's Content-Type
    // A body of this client's answer that carries `payload`, and what taking it whole gives.
    std::function<QByteArray(const QByteArray& payload)> body;
    std::function<QString(const QByteArray& payload)> wholeOutcome;
    // The call against `peer`: what it took, or its failure; " | kept N" when it kept a file.
    std::function<QString(const RawHttpPeer& peer)> run;
};

QByteArray jsonText(const QByteArray& payload) { return '"' + payload + '"'; }

const std::vector<Client>& clients()
{
    static const std::vector<Client> all = {
        {"openai whole reply", "application/json",
         [](const QByteArray& p) {
             return "{\"id\":\"c\",\"object\":\"chat.completion\",\"created\":1,\"model\":\"m\",\"choices\":[{\"index\":0,"
                    "\"message\":{\"role\":\"assistant\",\"content\":" + jsonText(p) + "},\"finish_reason\":\"stop\"}]}";
         },
         [](const QByteArray& p) { return whole(p.size()); },
         [](const RawHttpPeer& peer) {
             return describeFailure([&] {
                 const AIChatResponse r = runTask(AIServiceFactory::createChatService(account("openai", peer))->createChatCompletion(hello()), 30000);
                 return whole(r.content.size());
             });
         }},
        {"claude whole reply", "application/json",
         [](const QByteArray& p) {
             return "{\"id\":\"m\",\"type\":\"message\",\"role\":\"assistant\",\"content\":[{\"type\":\"text\",\"text\":" + jsonText(p)
                    + "}],\"stop_reason\":\"end_turn\"}";
         },
         [](const QByteArray& p) { return whole(p.size()); },
         [](const RawHttpPeer& peer) {
             return describeFailure([&] {
                 const AIChatResponse r = runTask(AIServiceFactory::createChatService(account("claude", peer))->createChatCompletion(hello()), 30000);
                 return whole(r.content.size());
             });
         }},
        {"gemini whole reply", "application/json",
         [](const QByteArray& p) {
             return "{\"candidates\":[{\"content\":{\"role\":\"model\",\"parts\":[{\"text\":" + jsonText(p) + "}]},\"finishReason\":\"STOP\"}]}";
         },
         [](const QByteArray& p) { return whole(p.size()); },
         [](const RawHttpPeer& peer) {
             return describeFailure([&] {
                 const AIChatResponse r = runTask(AIServiceFactory::createChatService(account("gemini", peer))->createChatCompletion(hello()), 30000);
                 return whole(r.content.size());
             });
         }},
        {"agent mode", "application/json",
         [](const QByteArray& p) {
             return "{\"id\":\"c\",\"object\":\"chat.completion\",\"created\":1,\"model\":\"m\",\"choices\":[{\"index\":0,"
                    "\"message\":{\"role\":\"assistant\",\"content\":" + jsonText(p) + "},\"finish_reason\":\"stop\"}]}";
         },
         [](const QByteArray& p) { return whole(p.size()); },
         [](const RawHttpPeer& peer) {
             return describeFailure([&] {
                 const AIChatResponse r = runTask(AgentService::fromConfig(account("openai", peer))->createChatCompletion(hello()), 30000);
                 return whole(r.content.size());
             });
         }},
        {"model list", "application/json",
         [](const QByteArray& p) {
             QByteArray out = "{\"object\":\"list\",\"data\":[";
             for (qsizetype i = 0; i < p.size(); i += 20) out += (i ? "," : "") + QByteArray("{\"id\":\"") + p.mid(i, 20) + "\"}";
             return out + "]}";
         },
         [](const QByteArray& p) { return whole((p.size() + 19) / 20); },
         [](const RawHttpPeer& peer) {
             return describeFailure([&] {
                 Json form = account("openai", peer);
                 return whole(runTask(ApiConnectionTest::fetchModelList(form), 30000).size());
             });
         }},
        {"embeddings", "application/json",
         [](const QByteArray& p) {
             QByteArray out = "{\"data\":[{\"index\":0,\"embedding\":[";
             for (qsizetype i = 0; i < p.size(); i += 8) out += (i ? "," : "") + QByteArray::number(0.5 + (p[i] - 'a') / 100.0);
             return out + "]}]}";
         },
         [](const QByteArray& p) { return whole((p.size() + 7) / 8); },
         [](const RawHttpPeer& peer) {
             return describeFailure([&] {
                 const auto vectors = runTask(VectorizationService::fromConfig(account("openai", peer)).getEmbeddings({QStringLiteral("a")}), 30000);
                 return whole(vectors.empty() ? 0 : qsizetype(vectors[0].size()));
             });
         }},
        {"speech synthesis", "audio/mpeg", [](const QByteArray& p) { return QByteArray("\xFF\xFB\x90\x44", 4) + p; },
         [](const QByteArray& p) { return whole(p.size() + 4); },
         [](const RawHttpPeer& peer) {
             QDir(TtsService::audioCacheDirectory()).removeRecursively();
             ApiConfig api = account("openai", peer);
             api["apiBaseUrl"] = ss(peer.url(QString()));
             QString out = describeFailure([&] {
                 TtsService tts;
                 return whole(QFile(runTask(tts.generateAudio(QStringLiteral("Hello"), api, Json{{"language_params", "voice=alloy"}}), 30000)).size());
             });
             if (!out.startsWith(QLatin1String("whole")) && filesIn(TtsService::audioCacheDirectory()))
                 out += QStringLiteral(" | kept %1").arg(filesIn(TtsService::audioCacheDirectory()));
             return out;
         }},
        {"read-aloud", "audio/mpeg", [](const QByteArray& p) { return QByteArray("\xFF\xFB\x90\x44", 4) + p; },
         [](const QByteArray& p) { return whole(p.size() + 4); },
         [](const RawHttpPeer& peer) {
             SpeechService::setCacheClearProbability(0);
             SpeechService::clearAllCacheFiles();
             ApiConfig api = account("openai", peer);
             api["apiBaseUrl"] = ss(peer.url(QString()));
             qsizetype played = -1;
             SpeechService speech([&played] { return std::unique_ptr<SpeechPlayer>(new InstantPlayer(&played)); });
             QString out = describeFailure([&] {
                 runTask(speech.speak(QStringLiteral("Hello"), api, Json{{"language_params", "voice=alloy"}}, QStringLiteral("outside_brackets")), 30000);
                 return whole(played);
             });
             if (!out.startsWith(QLatin1String("whole")) && filesIn(SpeechService::cacheDirectory()))
                 out += QStringLiteral(" | kept %1").arg(filesIn(SpeechService::cacheDirectory()));
             return out;
         }},
        {"recognition", "application/json", [](const QByteArray& p) { return "{\"text\":" + jsonText(p) + "}"; },
         [](const QByteArray& p) { return whole(p.size()); },
         [](const RawHttpPeer& peer) {
             ApiConfig api = account("openai", peer);
             api["apiBaseUrl"] = ss(peer.url(QString()));
             return describeFailure([&] {
                 VoiceRecognitionService asr;
                 return whole(runTask(asr.recognizeSpeech(std::vector<double>(1600, 0.25), api), 30000).size());
             });
         }},
        {"photo search", "application/json",
         [](const QByteArray& p) {
             return "{\"total\":1,\"total_pages\":1,\"results\":[{\"id\":\"p\",\"description\":" + jsonText(p)
                    + ",\"urls\":{\"regular\":\"https://x/r\",\"thumb\":\"https://x/t\"},\"user\":{\"name\":\"u\",\"links\":{\"html\":\"h\"}},"
                      "\"links\":{\"download_location\":\"d\"}}]}";
         },
         [](const QByteArray& p) { return whole(p.size()); },
         [](const RawHttpPeer& peer) {
             UnsplashClient::setBaseUrl(peer.url(QString()));
             const PhotoSearchPage page = runTask(UnsplashClient::search(QStringLiteral("cats"), 1, 1, std::nullopt, QStringLiteral("KEY")), 30000);
             if (!page.ok) return page.error.isEmpty() ? QStringLiteral("<failed without a cause>") : page.error;
             return whole(qs(page.results[0].value("description", std::string())).size());
         }},
        {"photo search tool", "application/json",
         [](const QByteArray& p) {
             return "{\"total\":1,\"total_pages\":1,\"results\":[{\"id\":\"p\",\"description\":" + jsonText(p)
                    + ",\"urls\":{\"regular\":\"https://x/r\",\"thumb\":\"https://x/t\"},\"user\":{\"name\":\"u\",\"links\":{\"html\":\"h\"}},"
                      "\"links\":{\"download_location\":\"d\"}}]}";
         },
         [](const QByteArray& p) { return whole(p.size()); },
         [](const RawHttpPeer& peer) {
             ToolService::setUnsplashBaseUrl(peer.url(QString()));
             const AgentTool tool = ToolService::instance().createUnsplashSearchTool(QStringLiteral("KEY"));
             const Json r = runTask(tool.handler(Json{{"query", "cats"}, {"count", 1}}), 30000);
             if (r.value("success", false) != true) return qs(r.value("error", std::string("<failed without a cause>")));
             return whole(qs(r["images"][0].value("description", std::string())).size());
         }},
        {"hub fetch", "application/octet-stream", [](const QByteArray& p) { return p; }, [](const QByteArray& p) { return whole(p.size()); },
         [](const RawHttpPeer& peer) {
             return describeFailure([&] { return whole(runTask(HubFetch::get(peer.url(QStringLiteral("/index"))), 30000).body.size()); });
         }},
        {"livepage fetch", "text/plain", [](const QByteArray& p) { return p; }, [](const QByteArray& p) { return whole(p.size()); },
         [](const RawHttpPeer& peer) {
             const Json out = runTask(LivePageFetcher::fetch(Json::array({Json{{"url", ss(peer.url(QStringLiteral("/data")))}}}),
                                                             {QStringLiteral("127.0.0.1")}),
                                      30000);
             if (out.value("ok", false) != true) return qs(out.value("error", std::string("<failed without a cause>")));
             return whole(qs(out.value("body", std::string())).size());
         }},
        {"agent web page", "text/html; charset=utf-8",
         [](const QByteArray& p) { return "<html><head><title>t</title></head><body><p>" + p + "</p></body></html>"; },
         [](const QByteArray& p) { return whole(p.size() + 62); },
         [](const RawHttpPeer& peer) {
             WebPageFetcher::setAddressAllowanceForTests([](const QHostAddress& a) { return a.isLoopback(); });
             const AgentTool tool = ToolService::instance().createWebScrapingTool();
             const Json r = runTask(tool.handler(Json{{"url", ss(peer.url(QStringLiteral("/page")))}}), 30000);
             if (r.value("success", false) != true) return qs(r.value("error", std::string("<failed without a cause>")));
             return whole(r.value("original_html_length", 0));
         }},
        {"video cache", "video/mp4", [](const QByteArray& p) { return p; }, [](const QByteArray& p) { return whole(p.size()); },
         [](const RawHttpPeer& peer) {
             // The download says why it kept nothing only in its log.
             static QStringList logged;
             logged.clear();
             const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { logged << m; });
             const QString url = peer.url(QStringLiteral("/v.mp4"));
             const std::optional<QString> path = runTask(VideoCacheService::downloadAndCacheVideo(url), 30000);
             qInstallMessageHandler(previous);
             QString out = path ? whole(QFileInfo(*path).size()) : logged.join(QLatin1Char('\n'));
             if (!path && QFileInfo::exists(VideoCacheService::cacheFilePath(url))) out += QStringLiteral(" | kept 1");
             QFile::remove(VideoCacheService::cacheFilePath(url));
             return out;
         }},
        {"browser download", "application/octet-stream", [](const QByteArray& p) { return p; },
         [](const QByteArray& p) { return whole(p.size()); },
         [](const RawHttpPeer& peer) {
             return describeFailure([&] {
                 BrowserDownload::Request r;
                 r.address = peer.url(QStringLiteral("/card.json"));
                 return whole(runTask(BrowserDownload::fetch(r, nullptr), 30000).bytes.size());
             });
         }},
    };
    return all;
}

const char* kClosed = "closed before the reply was complete";
const char* kCompressedCut = "compressed data is incomplete";

struct Framing {
    const char* name;
    const char* cause; // null: the body is whole
    std::function<QByteArray(const QByteArray& type, const QByteArray& body)> wire;
};

QByteArray headOf(const QByteArray& type, const QByteArray& more)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\n" + more + "\r\n";
}

const std::vector<Framing>& framings()
{
    static const std::vector<Framing> all = {
        {"length", nullptr,
         [](const QByteArray& t, const QByteArray& b) { return headOf(t, "Content-Length: " + QByteArray::number(b.size()) + "\r\n") + b; }},
        {"length, ten bytes short", kClosed,
         [](const QByteArray& t, const QByteArray& b) { return headOf(t, "Content-Length: " + QByteArray::number(b.size() + 10) + "\r\n") + b; }},
        {"chunked", nullptr,
         [](const QByteArray& t, const QByteArray& b) { return headOf(t, "Transfer-Encoding: chunked\r\n") + RawHttpPeer::chunked(b, 1000); }},
        {"chunked, cut in a chunk", kClosed,
         [](const QByteArray& t, const QByteArray& b) {
             const QByteArray chunks = RawHttpPeer::chunked(b, 1000, false);
             return headOf(t, "Transfer-Encoding: chunked\r\n") + chunks.left(chunks.size() / 2);
         }},
        {"chunked, without its last chunk", kClosed,
         [](const QByteArray& t, const QByteArray& b) { return headOf(t, "Transfer-Encoding: chunked\r\n") + RawHttpPeer::chunked(b, 1000, false); }},
        {"until the connection closes", nullptr, [](const QByteArray& t, const QByteArray& b) { return headOf(t, "Connection: close\r\n") + b; }},
        {"gzip, length", nullptr,
         [](const QByteArray& t, const QByteArray& b) {
             const QByteArray g = RawHttpPeer::gzip(b);
             return headOf(t, "Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(g.size()) + "\r\n") + g;
         }},
        {"gzip, length, cut", kClosed,
         [](const QByteArray& t, const QByteArray& b) {
             const QByteArray g = RawHttpPeer::gzip(b);
             return headOf(t, "Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(g.size()) + "\r\n") + g.left(g.size() / 2);
         }},
        {"gzip, a length that ends the stream early", kCompressedCut,
         [](const QByteArray& t, const QByteArray& b) {
             const QByteArray g = RawHttpPeer::gzip(b).left(RawHttpPeer::gzip(b).size() / 2);
             return headOf(t, "Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(g.size()) + "\r\n") + g;
         }},
        {"gzip, chunked", nullptr,
         [](const QByteArray& t, const QByteArray& b) {
             return headOf(t, "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n") + RawHttpPeer::chunked(RawHttpPeer::gzip(b), 1000);
         }},
        {"gzip, chunked, cut", kClosed,
         [](const QByteArray& t, const QByteArray& b) {
             const QByteArray chunks = RawHttpPeer::chunked(RawHttpPeer::gzip(b), 1000, false);
             return headOf(t, "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n") + chunks.left(chunks.size() / 2);
         }},
        {"gzip until the connection closes", nullptr,
         [](const QByteArray& t, const QByteArray& b) { return headOf(t, "Content-Encoding: gzip\r\nConnection: close\r\n") + RawHttpPeer::gzip(b); }},
        {"gzip until the connection closes, cut", kClosed,
         [](const QByteArray& t, const QByteArray& b) {
             const QByteArray g = RawHttpPeer::gzip(b);
             return headOf(t, "Content-Encoding: gzip\r\nConnection: close\r\n") + g.left(g.size() / 2);
         }},
    };
    return all;
}
}

TEST(WholeBody, EveryClientTakesABodyOnlyWhenItCameWholeInEveryFraming)
{
    const QByteArray payload = letters(200000);
    for (const Client& client : clients()) {
        const QByteArray body = client.body(payload);
        for (const Framing& framing : framings()) {
            SCOPED_TRACE(std::string(client.name) + ", " + framing.name);
            RawHttpPeer peer;
            peer.answer("*", RawHttpPeer::Answer{framing.wire(client.type, body)});
            const QString outcome = client.run(peer);
            if (!framing.cause) {
                EXPECT_EQ(outcome, client.wholeOutcome(payload));
            } else {
                EXPECT_TRUE(outcome.contains(QLatin1String(framing.cause))) << outcome.left(300).toStdString();
                EXPECT_FALSE(outcome.contains(QLatin1String(" | kept"))) << outcome.left(300).toStdString();
            }
        }
    }
}

namespace {
QByteArray refusalHead(int status, const QByteArray& more = QByteArray())
{
    return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\n" + more + "\r\n";
}

AIHttpRequest posted(const RawHttpPeer& peer)
{
    AIHttpRequest r;
    r.method = "POST";
    r.url = QUrl(peer.url(QStringLiteral("/v1/chat/completions")));
    r.body = "{}";
    return r;
}
}

// Of a refusal the start is kept, up to its own cap, whatever length it declares: its message
// is there. The whole of a refusal of exactly that cap is kept, so a JSON answer whose message
// comes last still gives it.
TEST(WholeBody, ARefusalIsReadToItsOwnCapWhateverLengthItDeclares)
{
    AIHttpSettings::setWholeBodyBytes(1024 * 1024);
    auto http = AIHttpClient::create({});
    {
        RawHttpPeer peer;
        const QByteArray start = R"({"error":{"message":"quota gone"},"pad":")";
        peer.answer("*", {refusalHead(429, "Content-Length: 900000000\r\n") + start, QByteArray(64 * 1024, 'p')});
        const AIHttpResponse res = runTask(http->send(posted(peer)), 30000);
        EXPECT_EQ(res.status, 429);
        EXPECT_TRUE(res.transportError.isEmpty()) << res.transportError.toStdString();
        EXPECT_EQ(res.body.size(), AIHttpCaps::kErrorBodyBytes);
        EXPECT_TRUE(res.body.startsWith(start));
        EXPECT_TRUE(http->failureText(posted(peer), res).contains(QLatin1String("quota gone")));
    }
    {
        RawHttpPeer peer;
        const QByteArray head = R"({"pad":")", tail = R"(","error":{"message":"the message comes last"}})";
        const QByteArray body = head + QByteArray(AIHttpCaps::kErrorBodyBytes - head.size() - tail.size(), 'p') + tail;
        peer.answer("*", {refusalHead(400, "Content-Length: " + QByteArray::number(body.size()) + "\r\n") + body});
        const AIHttpResponse res = runTask(http->send(posted(peer)), 30000);
        EXPECT_EQ(res.body.size(), AIHttpCaps::kErrorBodyBytes);
        EXPECT_TRUE(AIErrorText::explained(http->failureText(posted(peer), res)).startsWith(QLatin1String("the message comes last")))
            << AIErrorText::explained(http->failureText(posted(peer), res)).left(200).toStdString();
    }
}

// An answer that declares a length past its cap is refused on its head: the rest is not read,
// so the peer can send little more than what the kernel buffers between the two.
TEST(WholeBody, AnAnswerDeclaringALengthPastItsCapIsRefusedOnItsHead)
{
    const qint64 cap = qint64(32) * 1024 * 1024;
    AIHttpSettings::setWholeBodyBytes(cap);
    RawHttpPeer peer;
    peer.answer("*", {refusalHead(200, "Content-Length: " + QByteArray::number(cap + 1) + "\r\n") + "{", QByteArray(256 * 1024, ' ')});
    auto http = AIHttpClient::create({});
    const AIHttpResponse res = runTask(http->send(posted(peer)), 60000);
    EXPECT_TRUE(res.transportError.contains(QLatin1String("The reply is larger than 32 MB"))) << res.transportError.toStdString();
    EXPECT_TRUE(res.body.isEmpty());
    EXPECT_LT(peer.bytesSent(), cap / 2);
}

// A refusal without end: the error text holds a readable start of what the server said, cut
// between whole characters, the message shown holds a few hundred characters, and no log line
// is longer than a few kilobytes.
TEST(WholeBody, AnEndlessRefusalShowsAReadableStartAndLogsLittle)
{
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { logged << m; });
    // Four bytes a character in UTF-8, two in UTF-16: a cut anywhere else breaks one.
    const QByteArray fill = QString(16 * 1024, QChar(0x4E2D)).toUtf8() + QString::fromUtf8("\xF0\x9F\x98\x80").toUtf8();
    struct Call {
        const char* name;
        std::function<QString(const RawHttpPeer&)> run;
    };
    const Call calls[] = {
        {"openai", [](const RawHttpPeer& p) { return describeFailure([&] { runTask(AIServiceFactory::createChatService(account("openai", p))->createChatCompletion(hello()), 30000); return QString(); }); }},
        {"claude", [](const RawHttpPeer& p) { return describeFailure([&] { runTask(AIServiceFactory::createChatService(account("claude", p))->createChatCompletion(hello()), 30000); return QString(); }); }},
        {"gemini", [](const RawHttpPeer& p) { return describeFailure([&] { runTask(AIServiceFactory::createChatService(account("gemini", p))->createChatCompletion(hello()), 30000); return QString(); }); }},
        {"coze", [](const RawHttpPeer& p) { return describeFailure([&] { runTask(AIServiceFactory::createChatService(account("coze", p))->createChatCompletion(hello()), 30000); return QString(); }); }},
        {"model list", [](const RawHttpPeer& p) { return describeFailure([&] { Json f = account("openai", p); runTask(ApiConnectionTest::fetchModelList(f), 30000); return QString(); }); }},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        for (const int status : {400, 500}) {
            RawHttpPeer peer;
            peer.answer("*", {"HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: text/plain\r\n\r\nno such model: ", fill});
            const QString failure = call.run(peer);
            ASSERT_TRUE(failure.contains(QLatin1String("no such model"))) << failure.left(300).toStdString();
            EXPECT_LT(failure.size(), 4000);
            const QString shown = AIErrorText::explained(failure);
            EXPECT_LT(shown.size(), 800);
            EXPECT_TRUE(shown.section(QLatin1Char('\n'), 0, 0).endsWith(QChar(0x2026))) << shown.toStdString();
            for (const QString& text : {failure, shown}) {
                EXPECT_FALSE(text.contains(QChar::ReplacementCharacter));
                for (qsizetype i = 0; i < text.size(); ++i)
                    if (text[i].isHighSurrogate()) ASSERT_TRUE(i + 1 < text.size() && text[i + 1].isLowSurrogate());
                    else ASSERT_FALSE(text[i].isLowSurrogate());
            }
        }
    }
    qInstallMessageHandler(previous);
    ASSERT_FALSE(logged.isEmpty());
    for (const QString& line : logged) EXPECT_LT(line.size(), 5000) << line.left(200).toStdString();
}

namespace {
// A body of exactly `size` bytes: `head`, then `fill` characters, then `tail`.
QByteArray sized(qint64 size, const QByteArray& head, const QByteArray& tail, char fill = 'q')
{
    return head + QByteArray(qsizetype(size) - head.size() - tail.size(), fill) + tail;
}

struct CapClient {
    const char* name;
    qint64 cap;
    const char* type;
    std::function<QByteArray(qint64 size)> body;
    std::function<QString(const RawHttpPeer& peer)> run;
    const char* past; // the outcome of a body one byte past the cap
};
}

// A body exactly as large as its client's cap is taken whole, one byte more is not, in plain
// and in compressed form alike, whatever ratio it expands at: the cap holds for what the body
// expands to, and nothing cuts a compressed body short below it.
TEST(WholeBody, EveryClientTakesABodyOfItsCapAndRefusesOneByteMore)
{
    const qint64 mb = 1024 * 1024;
    AIHttpSettings::setWholeBodyBytes(mb);
    LivePageFetcher::setMaxBodyBytes(mb);
    const std::vector<CapClient> clients = {
        {"openai whole reply", mb, "application/json",
         [](qint64 n) {
             return sized(n, R"({"id":"c","object":"chat.completion","created":1,"model":"m","choices":[{"index":0,"message":{"role":"assistant","content":")",
                          R"("},"finish_reason":"stop"}]})");
         },
         [](const RawHttpPeer& peer) {
             return describeFailure([&] {
                 return whole(runTask(AIServiceFactory::createChatService(account("openai", peer))->createChatCompletion(hello()), 30000).content.size());
             });
         },
         "The reply is larger than 1 MB"},
        {"recognition", MediaHttp::kJsonBytes, "application/json", [](qint64 n) { return sized(n, R"({"text":")", R"("})"); },
         [](const RawHttpPeer& peer) {
             ApiConfig api = account("openai", peer);
             api["apiBaseUrl"] = ss(peer.url(QString()));
             return describeFailure([&] {
                 VoiceRecognitionService asr;
                 return whole(runTask(asr.recognizeSpeech(std::vector<double>(1600, 0.25), api), 30000).size());
             });
         },
         "The reply is larger than 4 MB"},
        {"photo search", UnsplashClient::kMaxAnswerBytes, "application/json",
         [](qint64 n) { return sized(n, R"({"total":1,"total_pages":1,"results":[{"id":")", R"("}]})"); },
         [](const RawHttpPeer& peer) {
             UnsplashClient::setBaseUrl(peer.url(QString()));
             const PhotoSearchPage page = runTask(UnsplashClient::search(QStringLiteral("cats"), 1, 1, std::nullopt, QStringLiteral("KEY")), 30000);
             return page.ok ? whole(qs(page.results[0].value("id", std::string())).size()) : page.error;
         },
         "The reply is larger than 4 MB"},
        {"hub fetch", mb, "application/json", [](qint64 n) { return sized(n, "[\"", "\"]"); },
         [mb](const RawHttpPeer& peer) {
             return describeFailure([&] { return whole(runTask(HubFetch::get(peer.url(QStringLiteral("/cards.json")), mb), 30000).body.size()); });
         },
         "The download is larger than 1024 KB"},
        {"livepage fetch", mb, "text/plain", [](qint64 n) { return QByteArray(qsizetype(n), 'a'); },
         [](const RawHttpPeer& peer) {
             const Json out = runTask(LivePageFetcher::fetch(Json::array({Json{{"url", ss(peer.url(QStringLiteral("/d")))}}}), {QStringLiteral("127.0.0.1")}), 30000);
             return out.value("ok", false) ? whole(qs(out.value("body", std::string())).size()) : qs(out.value("error", std::string()));
         },
         "Response too large"},
        {"web page, cut at its cap with its start kept", mb, "text/html", [](qint64 n) { return sized(n, "<p>", "</p>"); },
         [mb](const RawHttpPeer& peer) {
             WebPageFetcher::setAddressAllowanceForTests([](const QHostAddress& a) { return a.isLoopback(); });
             const WebPageFetcher::Result page = runTask(WebPageFetcher::get(QUrl(peer.url(QStringLiteral("/p"))), 30, {}, mb), 30000);
             if (page.failure != WebPageFetcher::Failure::none) return page.message;
             return (page.truncated ? QStringLiteral("truncated ") : QString()) + whole(page.body.size());
         },
         "truncated whole 1048576"},
        {"browser download", BrowserDownload::kMaxBytes, "application/octet-stream", [](qint64 n) { return QByteArray(qsizetype(n), '\0'); },
         [](const RawHttpPeer& peer) {
             return describeFailure([&] {
                 BrowserDownload::Request r;
                 r.address = peer.url(QStringLiteral("/card.bin"));
                 return whole(runTask(BrowserDownload::fetch(r, nullptr), 30000).bytes.size());
             });
         },
         "The download is larger than 32768 KB"},
    };
    // What a whole body gives: the text inside a JSON answer, else the body itself.
    const auto inner = [](const CapClient& c, const QByteArray& body) -> qsizetype {
        if (QByteArray(c.type) != "application/json" || QByteArray(c.name) == "hub fetch") return body.size();
        return body.count('q');
    };
    for (const CapClient& c : clients) {
        for (const bool compressed : {false, true}) {
            for (const qint64 size : {c.cap, c.cap + 1}) {
                SCOPED_TRACE(std::string(c.name) + (compressed ? ", gzip, " : ", ") + std::to_string(size));
                const QByteArray body = c.body(size);
                ASSERT_EQ(body.size(), size);
                const QByteArray wire = compressed ? RawHttpPeer::gzip(body) : body;
                RawHttpPeer peer;
                peer.answer("*", {headOf(c.type, (compressed ? "Content-Encoding: gzip\r\n" : "") + QByteArray("Content-Length: ")
                                                      + QByteArray::number(wire.size()) + "\r\n")
                                      + wire});
                const QString outcome = c.run(peer);
                if (size == c.cap) EXPECT_EQ(outcome, whole(inner(c, body))) << outcome.left(300).toStdString();
                else EXPECT_TRUE(outcome.contains(QLatin1String(c.past))) << outcome.left(300).toStdString();
            }
        }
    }
}

// A body that expands far past what its compressed size suggests, under its client's cap, is
// whole: nothing of it is lost, nothing of it is an empty file.
TEST(WholeBody, ABodyThatExpandsAtAHighRatioUnderItsCapIsTakenWhole)
{
    const QByteArray zeros(12000000, '\0');
    const QByteArray wire = RawHttpPeer::gzip(zeros);
    ASSERT_LT(wire.size(), 100 * 1024);
    RawHttpPeer peer;
    peer.answer("*", {headOf("application/octet-stream", "Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(wire.size()) + "\r\n") + wire});
    BrowserDownload::Request r;
    r.address = peer.url(QStringLiteral("/card.json"));
    const BrowserDownload::File file = runTask(BrowserDownload::fetch(r, nullptr), 30000);
    EXPECT_EQ(file.bytes.size(), zeros.size());
    EXPECT_EQ(file.bytes, zeros);
    EXPECT_EQ(runTask(HubFetch::get(peer.url(QStringLiteral("/cards.json"))), 30000).body.size(), zeros.size());
}

// A list of models has a cap of its own, well under that of a reply: parsed, each of its small
// entries costs many times its size.
TEST(WholeBody, AModelListHasACapOfItsOwn)
{
    const auto list = [](qint64 size) {
        QByteArray out = "{\"object\":\"list\",\"data\":[";
        while (out.size() + 40 < size) out += "{\"id\":\"m" + QByteArray::number(out.size()) + "\"},";
        return out + "{\"id\":\"" + QByteArray(qsizetype(size) - out.size() - 11, 'z') + "\"}]}";
    };
    for (const qint64 size : {AIHttpCaps::kModelListBytes, AIHttpCaps::kModelListBytes + 1}) {
        SCOPED_TRACE(size);
        const QByteArray body = list(size);
        ASSERT_EQ(body.size(), size);
        RawHttpPeer peer;
        peer.answer("*", {headOf("application/json", "Content-Length: " + QByteArray::number(body.size()) + "\r\n") + body});
        const QString outcome = describeFailure([&] {
            Json form = account("openai", peer);
            return whole(runTask(ApiConnectionTest::fetchModelList(form), 60000).size());
        });
        if (size == AIHttpCaps::kModelListBytes) EXPECT_EQ(outcome, whole(body.count("\"id\"")));
        else EXPECT_TRUE(outcome.contains(QLatin1String("The reply is larger than 16 MB"))) << outcome.toStdString();
    }
}

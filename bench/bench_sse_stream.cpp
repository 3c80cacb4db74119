// Streamed replies: the cost of one chunk must not grow with the reply received so far, and
// the memory a reply costs must not grow with what the peer sends.
// BM_StreamedReply reads a whole reply of N chunks, every chunk split across two reads in the
// middle of a UTF-8 character; the rate per chunk should stay flat as N grows.
// BM_ReplyMemory reads replies of 10 GB from a peer on 127.0.0.1 that writes as fast as the
// loopback takes it, through the provider service as a chat does, and reports the growth of the
// process's peak resident memory beside the cap the reply meets.
#include "BenchMain.h"
#include "BenchMemory.h"
#include "core/ai/AIHttpClient.h"
#include "core/ai/AIWire.h"
#include "core/ai/OpenAIService.h"
#include "core/ai/SseLineSplitter.h"
#include "support/TaskRunner.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QFile>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
QByteArray chunkLine(int i)
{
    const Json c{{"choices", Json::array({Json{{"index", 0}, {"delta", Json{{"content", "片段 " + std::to_string(i)}}}}})}};
    return "data: " + QByteArray::fromStdString(c.dump()) + "\n\n";
}

void BM_StreamedReply(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::vector<QByteArray> pieces;
    for (int i = 0; i < n; ++i) {
        const QByteArray line = chunkLine(i);
        const qsizetype cut = line.indexOf("\xE7\x89\x87") + 1; // inside the first CJK character
        pieces.push_back(line.left(cut));
        pieces.push_back(line.mid(cut));
    }
    // Every chunk's text, cut in the middle of a character, must come out whole.
    qsizetype expected = 0;
    for (int i = 0; i < n; ++i) expected += qsizetype(std::string("片段 " + std::to_string(i)).size());
    for (auto _ : state) {
        SseLineSplitter splitter;
        qsizetype chars = 0;
        for (const QByteArray& p : pieces) {
            for (const QString& line : splitter.feed(p)) {
                if (!line.startsWith(QLatin1String("data: "))) continue;
                const Json j = AIWire::parse(line.mid(6));
                chars += qsizetype(j["choices"][0]["delta"]["content"].get_ref<const std::string&>().size());
            }
        }
        benchmark::DoNotOptimize(chars);
        if (!benchCheck(state, chars == expected, "the chunks' text did not come out whole")) break;
    }
    state.SetItemsProcessed(state.iterations() * n);
}

const QByteArray kEvent = R"(data: {"choices":[{"delta":{"content":"x"}}]})" "\n\n";
constexpr qint64 kReplyBytes = qint64(10) * 1024 * 1024 * 1024;

// Serves one request on 127.0.0.1: `head`, then `block` again and again (each framed as a
// chunk when `chunked`) until 10 GB went out or the client left.
class FloodPeer {
public:
    FloodPeer(QByteArray head, QByteArray block, bool chunked) : head_(std::move(head)), block_(std::move(block)), chunked_(chunked)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 1);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FloodPeer()
    {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/v1").arg(port_); }
    qint64 sent() const { return sent_; }

private:
    bool sendAll(int fd, const QByteArray& bytes)
    {
        qsizetype at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += n;
            sent_ += n;
        }
        return true;
    }
    void serve()
    {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        QByteArray request;
        char buf[4096];
        while (!request.contains("\r\n\r\n")) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, n);
        }
        const QByteArray framed = chunked_ ? QByteArray::number(block_.size(), 16) + "\r\n" + block_ + "\r\n" : block_;
        if (sendAll(fd, head_))
            while (sent_ < kReplyBytes && sendAll(fd, framed)) {
            }
        ::close(fd);
    }
    QByteArray head_, block_;
    bool chunked_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<qint64> sent_{0};
    std::thread thread_;
};

struct Outcome {
    qint64 events = 0;
    QStringList failures;
};

QCoro::Task<Outcome> readReply(AIChatStream stream)
{
    Outcome out;
    QCORO_FOREACH(const AIStreamEvent& ev, stream) {
        if (ev.isError()) out.failures << ev.error->left(400);
        else if (ev.chunk.content == QLatin1String("x")) ++out.events;
    }
    co_return out;
}

QCoro::Task<Outcome> readWhole(OpenAIService& service, AIChatRequest request)
{
    Outcome out;
    try {
        co_await service.createChatCompletion(request);
    } catch (const std::exception& e) {
        out.failures << QString::fromUtf8(e.what()).left(400);
    }
    co_return out;
}

// 0: streamed, read until the peer closes; 1: streamed, chunked; 2: a refusal (400) with a
// 10 GB body; 3: streamed, one endless line; 4: a whole reply declaring 10 GB; 5: a whole reply
// of 10 GB, chunked.
void BM_ReplyMemory(benchmark::State& state)
{
    const int kind = int(state.range(0));
    QByteArray block;
    while (block.size() + kEvent.size() <= 1024 * 1024) block += kEvent;
    const QByteArray streamHead = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n";
    const qint64 streamCap = HttpResponseLimits().maxBodyBytes;
    for (auto _ : state) {
        std::unique_ptr<FloodPeer> peer;
        qint64 cap = streamCap;
        QString expected;
        switch (kind) {
        case 0: peer = std::make_unique<FloodPeer>(streamHead + "\r\n", block, false); break;
        case 1: peer = std::make_unique<FloodPeer>(streamHead + "Transfer-Encoding: chunked\r\n\r\n", block, true); break;
        case 2:
            cap = AIHttpCaps::kErrorBodyBytes;
            peer = std::make_unique<FloodPeer>("HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: "
                                                   + QByteArray::number(kReplyBytes) + "\r\n\r\n{\"error\":{\"message\":\"flood\"},\"pad\":\"",
                                               QByteArray(1024 * 1024, 'p'), false);
            break;
        case 3:
            cap = AIHttpCaps::kLineBytes;
            peer = std::make_unique<FloodPeer>(streamHead + "\r\ndata: ", QByteArray(1024 * 1024, 'y'), false);
            break;
        case 4:
            cap = AIHttpCaps::kWholeBodyBytes;
            peer = std::make_unique<FloodPeer>("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                                                   + QByteArray::number(kReplyBytes) + "\r\n\r\n{\"pad\":\"",
                                               QByteArray(1024 * 1024, 'w'), false);
            break;
        case 5:
            cap = AIHttpCaps::kWholeBodyBytes;
            peer = std::make_unique<FloodPeer>("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
                                               QByteArray(1024 * 1024, 'w'), true);
            break;
        }
        OpenAIService service(QStringLiteral("sk-bench-0123456789abcdef"), peer->url());
        AIChatRequest request;
        request.model = QStringLiteral("m");
        request.messages = {AIMessage{AIMessageRole::user, QStringLiteral("hi"), std::nullopt}};
        const qint64 before = memoryOf("VmRSS:");
        resetPeak();
        const Outcome got = kind >= 4 ? runTask(readWhole(service, request), 600000)
                                      : runTask(readReply(service.createChatCompletionStream(request)), 600000);
        const qint64 peak = memoryOf("VmHWM:");
        // What must have happened before a figure means anything.
        const qint64 fullEvents = streamCap / kEvent.size();
        bool right = got.failures.size() == 1;
        if (right && (kind == 0 || kind == 1))
            right = got.events >= fullEvents - 1 && got.events <= fullEvents
                    && got.failures[0].contains(QStringLiteral("The reply is larger than 256 MB"));
        if (right && kind == 2)
            right = got.events == 0 && got.failures[0].contains(QStringLiteral("status code 400"))
                    && got.failures[0].contains(QStringLiteral("{\"error\":{\"message\":\"flood\"}"));
        if (right && kind == 3) right = got.events == 0 && got.failures[0].contains(QStringLiteral("A line of the reply is larger than 64 MB"));
        if (right && kind >= 4) right = got.failures[0].contains(QStringLiteral("The reply is larger than 64 MB"));
        if (!right) {
            benchCheck(state, false, ("unexpected outcome: " + QString::number(got.events) + " events, "
                                      + got.failures.join(QStringLiteral(" | ")).left(600)).toStdString());
            return;
        }
        state.counters["peak_growth_MB"] = double(peak - before) / (1024 * 1024);
        state.counters["cap_MB"] = double(cap) / (1024 * 1024);
        state.counters["sent_MB"] = double(peer->sent()) / (1024 * 1024);
    }
}
}

BENCHMARK(BM_StreamedReply)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_ReplyMemory)->DenseRange(0, 5)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return runBenchmarksInPrivateFolders(argc, argv);
}

// A long reply streamed onto the real chat screen, on a private X server (Xvfb), from a model
// server in a child process that sends it in small server-sent events at a steady pace.
//  * BM_StreamOnScreen/N/P: a reply of N characters (Markdown with lists, tables, code and colour
//    emoji) sent as one user would get it, P microseconds between events. At 400 (about 15,000
//    characters a second, a flood the screen shows ten times a second) every frame brings a
//    screenful of text; at 8,000 (750 a second, a fast model, shown twenty times a second) a
//    line or less, and the drawing per frame is the figure to read there (curl has
//    next to nothing to do at that pace). Counters: cpu_ratio, the process's CPU time over that
//    of `curl` reading the same stream from the same server (goal: under 1.5); ui_busy_pct, the
//    UI thread's CPU time over the stream's wall time (goal: under 50); frame_ms_start and
//    frame_ms_end, the UI thread's CPU time per drawn frame while the reply shown was 5 to 25 %
//    of its length, and while it was 75 % or more of it and still growing (the reply's
//    completion is no frame's work), and frame_growth, their ratio (flat: near 1); paint_ms_*,
//    the drawing of those frames alone.
// Before a figure is printed the reply shown in the bubble and the one stored equal the text
// the server sent, and curl's copy of the stream equals the bytes the server sends.
#include "BenchMain.h"
#include "BenchStore.h"
#include "core/chat/ChatEngine.h"
#include "core/common/Json.h"
#include "core/store/StorageService.h"
#include "ui/chat/ChatBubble.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/chat/ChatMessageListView.h"
#include "ui/chat/MarkdownBubbleText.h"
#include "ui/shell/AppTheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <csignal>
#include <fcntl.h>
#include <ctime>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
constexpr int kChunkChars = 6;    // characters per event, about a token or two
constexpr size_t kWindow = 3;      // the fewest frames in each of the two windows compared

// The reply: blocks of every kind the chat shows, with colour emoji (some outside the basic
// plane, a skin tone, a flag, a joined family) among the words, cut at `chars` code points.
QString replyText(int chars)
{
    const QString blocks[] = {
        QStringLiteral("## Day %1 🌄\n\nThe **caravan** reached the river at dusk 🌅, and *everyone* was tired 😴. "
                       "We should set up camp before the light goes; the `map` 🗺️ shows a ford two miles east, "
                       "past the old mill where the miller's family 👨‍👩‍👧 waved at us 👋🏽.\n\n"),
        QStringLiteral("- Water 💧: enough for two days\n- Food 🍞: bread, cheese and dried fish 🐟\n- Torches 🔥: **four** left\n\n"),
        QStringLiteral("| Item | Count | Note |\n|---|---:|---|\n| Rope 🪢 | 3 | long |\n| Lamp 🪔 | 1 | oil low |\n\n"),
        QStringLiteral("```python\ndef ford_distance(miles):\n    return miles * 1.6  # km\n```\n\n"),
        QStringLiteral("> \"Keep close to the fire,\" she said 🇳🇴, \"and listen for the wolves 🐺.\"\n\n"),
        QStringLiteral("1. Break camp at dawn ⏰\n2. Cross at the ford\n3. Rest at noon ☕ and count the sheep 🐑🐑🐑\n\n"),
    };
    QString out;
    int day = 1;
    while (out.size() < chars * 2 + 256)
        for (const QString& b : blocks) out += b.contains(QLatin1String("%1")) ? b.arg(day++) : b;
    const QList<uint> points = out.toUcs4();
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), chars);
}

QList<QString> replyEvents(const QString& text)
{
    QList<QString> pieces;
    const QList<uint> points = text.toUcs4();
    for (qsizetype i = 0; i < points.size(); i += kChunkChars)
        pieces << QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData() + i), std::min<qsizetype>(kChunkChars, points.size() - i));
    return pieces;
}

std::string eventOf(const QString& piece)
{
    const Json c{{"id", "chatcmpl-bench"},
                 {"object", "chat.completion.chunk"},
                 {"choices", Json::array({Json{{"index", 0}, {"delta", Json{{"content", piece.toStdString()}}}, {"finish_reason", nullptr}}})}};
    return "data: " + c.dump() + "\n\n";
}

const std::string kStreamEnd = "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";

// The whole event stream of a reply of `chars` characters, as the server sends it.
std::string streamBytes(int chars)
{
    std::string out;
    for (const QString& p : replyEvents(replyText(chars))) out += eventOf(p);
    return out + kStreamEnd;
}

bool sendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The model server's child process: one connection at a time; a streamed chat request to
// /r<N>p<P>/v1/chat/completions gets the reply of N characters, event by event, P microseconds
// apart; anything else a short whole reply (the checks a chat runs after a reply).
[[noreturn]] void serveModel(int listener)
{
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) _exit(0);
        std::string request;
        char buf[8192];
        size_t bodyStart = std::string::npos, length = 0;
        while (bodyStart == std::string::npos || request.size() < bodyStart + length) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, size_t(n));
            if (bodyStart == std::string::npos && request.find("\r\n\r\n") != std::string::npos) {
                bodyStart = request.find("\r\n\r\n") + 4;
                std::string head = request.substr(0, bodyStart);
                for (char& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
                const size_t at = head.find("content-length:");
                if (at != std::string::npos) length = std::stoul(head.substr(at + 15));
            }
        }
        const size_t pathAt = request.find(" /r");
        char* rest = nullptr;
        const int chars = pathAt == std::string::npos ? 0 : int(std::strtol(request.c_str() + pathAt + 3, &rest, 10));
        const int pauseUs = rest && *rest == 'p' ? int(std::strtol(rest + 1, nullptr, 10)) : 0;
        const bool streamed = request.find("\"stream\":true") != std::string::npos || request.find("\"stream\": true") != std::string::npos;
        if (streamed && chars > 0) {
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
            bool open = sendAll(fd, head.data(), head.size());
            for (const QString& p : replyEvents(replyText(chars))) {
                if (!open) break;
                const std::string e = eventOf(p);
                open = sendAll(fd, e.data(), e.size());
                ::usleep(useconds_t(pauseUs));
            }
            if (open) sendAll(fd, kStreamEnd.data(), kStreamEnd.size());
        } else {
            const std::string body = R"({"id":"x","object":"chat.completion","choices":[{"index":0,"finish_reason":"stop","message":{"role":"assistant","content":"ok"}}]})";
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
                                      + std::to_string(body.size()) + "\r\n\r\n" + body;
            sendAll(fd, reply.data(), reply.size());
        }
        ::shutdown(fd, SHUT_WR);
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
        ::close(fd);
    }
}

struct Peers {
    pid_t server = -1;
    pid_t xvfb = -1;
    int port = 0;
    QString display;
};
Peers& peers()
{
    static Peers p;
    return p;
}

// Both peers start before the application object (no Qt thread is running at the fork).
bool startPeers()
{
    Peers& p = peers();
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 8) != 0) return false;
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    p.port = ntohs(addr.sin_port);
    p.server = ::fork();
    if (p.server == 0) serveModel(listener);
    ::close(listener);

    int pipeFd[2];
    if (::pipe(pipeFd) != 0) return false;
    const std::string fd = std::to_string(pipeFd[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x900x24", "-nolisten", "tcp", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, pipeFd[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&p.xvfb, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFd[1]);
    if (spawned != 0) {
        p.xvfb = -1;
        ::close(pipeFd[0]);
        return false;
    }
    std::string number;
    char c;
    while (::read(pipeFd[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(pipeFd[0]);
    if (number.empty()) return false;
    p.display = QStringLiteral(":") + QString::fromStdString(number);
    qputenv("DISPLAY", p.display.toLatin1());
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}

void stopPeers()
{
    for (pid_t pid : {peers().server, peers().xvfb}) {
        if (pid <= 0) continue;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

double cpuSeconds(const rusage& r)
{
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double processCpu()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return cpuSeconds(r);
}

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

QString requestBody()
{
    return QStringLiteral(R"({"model":"m","stream":true,"messages":[{"role":"user","content":"Tell me about the journey"}]})");
}

// curl reading the same stream: its CPU time, and whether what it wrote is the stream.
struct CurlRun {
    double cpu = -1;
    bool same = false;
};
// The address of a reply of `chars` characters, `pauseUs` between its events.
std::string replyPath(int chars, int pauseUs) { return "/r" + std::to_string(chars) + "p" + std::to_string(pauseUs); }

CurlRun curlRead(int chars, int pauseUs)
{
    CurlRun run;
    QTemporaryDir dir;
    const std::string out = (dir.path() + QStringLiteral("/stream")).toStdString();
    const std::string url = "http://127.0.0.1:" + std::to_string(peers().port) + replyPath(chars, pauseUs) + "/v1/chat/completions";
    const std::string body = requestBody().toStdString();
    const char* argv[] = {"curl", "-sS", "-N", "-o", out.c_str(), "-H", "Content-Type: application/json", "--data-binary", body.c_str(), url.c_str(), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return run;
    int status = 0;
    rusage r{};
    if (::wait4(pid, &status, 0, &r) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
    run.cpu = cpuSeconds(r);
    QFile f(QString::fromStdString(out));
    run.same = f.open(QIODevice::ReadOnly) && f.readAll().toStdString() == streamBytes(chars);
    return run;
}

// Times every drawing of one window: the UI thread's CPU time since the previous frame ended,
// the drawing itself, and how long the reply was when it was drawn.
struct Frame {
    double cpuMs = 0;
    double paintMs = 0;
    int replyChars = 0;
};
class FrameClock {
public:
    static FrameClock& instance()
    {
        static FrameClock c;
        return c;
    }
    void watch(QObject* w, const int* replyChars)
    {
        window_ = w;
        replyChars_ = replyChars;
        frames_.clear();
        lastEnd_ = threadCpuMs();
    }
    void stop() { window_ = nullptr; }
    const std::vector<Frame>& frames() const { return frames_; }
    bool around(QObject* o, QEvent* e, const std::function<bool()>& deliver)
    {
        if (!window_ || o != window_ || e->type() != QEvent::UpdateRequest) return deliver();
        const double start = threadCpuMs();
        QElapsedTimer wall;
        wall.start();
        const bool r = deliver();
        const double end = threadCpuMs();
        frames_.push_back(Frame{end - lastEnd_, double(wall.nsecsElapsed()) / 1e6, *replyChars_});
        lastEnd_ = end;
        (void)start;
        return r;
    }

private:
    QObject* window_ = nullptr; // the top-level widget: the repaint manager's requests go to it
    const int* replyChars_ = nullptr;
    std::vector<Frame> frames_;
    double lastEnd_ = 0;
};

class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* o, QEvent* e) override
    {
        return FrameClock::instance().around(o, e, [&] { return QApplication::notify(o, e); });
    }
};

struct Means {
    double cpu = 0, paint = 0;
};
Means meanOf(const std::vector<Frame>& frames, size_t from, size_t count)
{
    Means m;
    const size_t to = std::min(frames.size(), from + count);
    if (to <= from) return m;
    for (size_t i = from; i < to; ++i) {
        m.cpu += frames[i].cpuMs;
        m.paint += frames[i].paintMs;
    }
    m.cpu /= double(to - from);
    m.paint /= double(to - from);
    return m;
}

// Runs the event loop until `done` (looked at after every turn of the loop) or `ms` passed. It
// sleeps between events and wakes for nothing of its own but the deadline, so the wait costs
// the measured thread nothing.
template<typename Pred>
bool waitFor(Pred done, int ms)
{
    QElapsedTimer t;
    t.start();
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(ms + 1);
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void BM_StreamOnScreen(benchmark::State& state)
{
    const int chars = int(state.range(0));
    const int pauseUs = int(state.range(1));
    const QString expected = replyText(chars);
    static int run = 0;
    for (auto _ : state) {
        const QString chatId = QStringLiteral("stream-%1-%2").arg(chars).arg(++run);
        const Json record{{"id", ss(chatId)},
                          {"title", "Bench"},
                          {"role", {{"id", "r1"}, {"name", "Aria"}}},
                          {"mask", {{"name", "Sam"}}},
                          {"api", {{"id", "a1"}, {"apiSpec", "openai"}, {"apiKey", "sk-bench-0123456789"},
                                   {"apiBaseUrl", ss(QStringLiteral("http://127.0.0.1:%1%2/v1").arg(peers().port).arg(QString::fromStdString(replyPath(chars, pauseUs))))},
                                   {"chatModel", "m"}}}};
        seedBenchChat(chatId, record, 12, [](int i) {
            return i % 2 ? QStringLiteral("Of course 😊 — the **road** goes on (%1).").arg(i) : QStringLiteral("And then? %1").arg(i);
        });
        AppTheme::apply(AppTheme::seed()); // the application's style and style sheet, scroll bars included
        ChatEngineServices services;
        services.afterStepPauseMs = 0;
        auto* page = new ChatDetailPage(*StorageService().getChatMetaData(chatId), services);
        page->resize(800, 900);
        page->show();
        const bool ready = waitFor([&] { return page->engine()->servicesReady() && page->windowHandle() && page->windowHandle()->isExposed(); }, 20000);
        waitFor([] { return false; }, 300); // the first frames and the pictures settle
        int replyChars = 0;
        QObject::connect(page->engine(), &ChatEngine::replyTextChanged, page, [&](const QString&, const QString& text) { replyChars = int(text.size()); });

        const double cpu0 = processCpu();
        const double ui0 = threadCpuMs();
        QElapsedTimer wall;
        wall.start();
        FrameClock::instance().watch(page, &replyChars);
        auto send = page->engine()->sendMessage(QStringLiteral("Tell me about the journey"));
        auto lastContent = [&] {
            const Json& m = page->engine()->messages();
            return m.empty() ? QString() : jsonString(m.back(), "content");
        };
        // Watched by its length as shown (a conversion of the whole reply per look would be
        // the benchmark's own cost), then compared whole.
        const bool streamed = ready && waitFor([&] {
            return (replyChars >= int(expected.size()) || !page->engine()->isRequesting()) && lastContent() == expected;
        }, 600000);
        // The last state drawn: what the final frame shows.
        waitFor([] { return false; }, 50);
        FrameClock::instance().stop();
        const double wallS = double(wall.nsecsElapsed()) / 1e9;
        const double appCpu = processCpu() - cpu0;
        const double uiMs = threadCpuMs() - ui0;
        const std::vector<Frame> frames = FrameClock::instance().frames();

        // What the bubble shows and what the store holds.
        ChatMessageListView* view = page->messageList()->view();
        view->relayoutNow();
        QString shown;
        for (int r : view->rowsWithWidgets())
            if (auto* b = qobject_cast<ChatBubble*>(view->widgetForRow(r)); b && b->textView() && !b->params().isUser) shown = b->textView()->content();
        QString stored;
        const Json kept = StorageService().getChatRecord(chatId);
        if (kept.contains("messages") && !kept["messages"].empty()) stored = jsonString(kept["messages"].back(), "content");
        // The checks after a reply (not measured) end before the screen goes.
        waitFor([&] { return send.isReady(); }, 30000);
        delete page;
        QCoreApplication::processEvents();

        const CurlRun curl = curlRead(chars, pauseUs);
        if (!benchCheck(state, ready, "the chat screen did not come up on the X server")) break;
        if (!benchCheck(state, streamed, "the reply did not arrive whole")) break;
        if (!benchCheck(state, shown == expected, "the bubble does not show the streamed text")) break;
        if (!benchCheck(state, stored == expected, "the stored reply differs from the streamed text")) break;
        if (!benchCheck(state, curl.cpu >= 0 && curl.same, "curl did not read the same stream")) break;
        // The frames drawn while the reply shown was within [from, to) of its length.
        const int full = int(expected.size());
        auto window = [&](double from, double to) {
            size_t first = 0, last = 0;
            while (first < frames.size() && frames[first].replyChars < full * from) ++first;
            last = first;
            while (last < frames.size() && frames[last].replyChars < full * to) ++last;
            return std::pair<size_t, size_t>(first, last - first);
        };
        const auto [startAt, startCount] = window(0.05, 0.25);
        const auto [endAt, endCount] = window(0.75, 1.0);
        if (!benchCheck(state, startCount >= kWindow && endCount >= kWindow,
                        "too few frames were drawn during the reply to compare: " + std::to_string(frames.size()))) break;
        const Means start = meanOf(frames, startAt, startCount);
        const Means end = meanOf(frames, endAt, endCount);
        state.SetIterationTime(wallS);
        state.counters["cpu_ratio"] = appCpu / curl.cpu;
        state.counters["app_cpu_s"] = appCpu;
        state.counters["curl_cpu_s"] = curl.cpu;
        state.counters["ui_busy_pct"] = 100.0 * uiMs / (wallS * 1000.0);
        state.counters["frames"] = double(frames.size());
        state.counters["frame_ms_start"] = start.cpu;
        state.counters["frame_ms_end"] = end.cpu;
        state.counters["frame_growth"] = end.cpu / std::max(1e-6, start.cpu);
        state.counters["paint_ms_start"] = start.paint;
        state.counters["paint_ms_end"] = end.paint;
    }
}
}

// Three runs of each: the CPU time of both readers moves from run to run by a fifth or more
// on a shared machine (curl's most), and the median of the three is the figure to read.
BENCHMARK(BM_StreamOnScreen)->Args({20000, 400})->Args({100000, 400})->Args({4000, 8000})->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    if (!startPeers()) {
        std::fprintf(stderr, "check failed: no private X server (Xvfb) or model server\n");
        stopPeers();
        return 1;
    }
    const int rc = runBenchmarksInPrivateFolders<TimedApplication>(argc, argv);
    stopPeers();
    return rc;
}

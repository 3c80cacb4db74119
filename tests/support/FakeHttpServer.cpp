#include "support/FakeHttpServer.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>

std::string RecordedRequest::header(const std::string& name) const
{
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return s;
    };
    const std::string want = lower(name);
    for (const auto& [k, v] : headers)
        if (lower(k) == want) return v;
    return {};
}

FakeHttpServer::FakeHttpServer() : server_(std::make_unique<httplib::Server>())
{
    auto handle = [this](const httplib::Request& r, httplib::Response& res) {
        RecordedRequest rec;
        rec.receivedAt = std::chrono::steady_clock::now();
        rec.method = r.method;
        rec.path = r.path;
        const auto q = r.target.find('?');
        if (q != std::string::npos) rec.query = r.target.substr(q + 1);
        for (const auto& [k, v] : r.headers) rec.headers.emplace(k, v);
        rec.body = r.body;
        for (const auto& [name, f] : r.files) rec.form.emplace(name, RecordedRequest::FormPart{f.content, f.filename, f.content_type});
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(rec);
        }
        FakeResponse fr = dispatch(rec);
        if (fr.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fr.delayMs));
        res.status = fr.status;
        for (const auto& [k, v] : fr.headers) res.set_header(k, v);
        if (fr.chunks.empty()) {
            res.set_content(fr.body, fr.contentType);
            return;
        }
        auto chunks = std::make_shared<std::vector<std::string>>(fr.chunks);
        const int delay = fr.chunkDelayMs;
        const bool cut = fr.closeMidStream;
        if (fr.endless) {
            // Ends only when the client stops reading: a write to a closed peer fails.
            res.set_chunked_content_provider(fr.contentType,
                [chunks, delay, i = size_t(0)](size_t, httplib::DataSink& sink) mutable {
                    if (delay > 0 && i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                    const auto& c = (*chunks)[std::min(i++, chunks->size() - 1)];
                    return sink.write(c.data(), c.size());
                });
            return;
        }
        if (cut) {
            // A declared length the body never reaches: a client cannot mistake the early
            // close for the end of the reply, as it sometimes can at a chunk boundary.
            size_t total = 0;
            for (const auto& c : *chunks) total += c.size();
            res.set_content_provider(total + 4096, fr.contentType,
                [chunks, delay, i = size_t(0)](size_t, size_t, httplib::DataSink& sink) mutable {
                    if (i >= chunks->size()) return false;
                    if (delay > 0 && i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                    const auto& c = (*chunks)[i++];
                    return sink.write(c.data(), c.size());
                });
            return;
        }
        res.set_chunked_content_provider(fr.contentType,
            [chunks, delay, i = size_t(0)](size_t, httplib::DataSink& sink) mutable {
                if (i < chunks->size()) {
                    if (delay > 0 && i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                    const auto& c = (*chunks)[i++];
                    return sink.write(c.data(), c.size());
                }
                sink.done();
                return true;
            });
    };
    server_->Get(".*", handle);
    server_->Post(".*", handle);
    server_->Put(".*", handle);
    server_->Delete(".*", handle);
    server_->Patch(".*", handle);
    server_->Options(".*", handle);
    // Replies go out at once, as a real server's do; without it every reply waits on the
    // peer's delayed acknowledgement (tens of milliseconds a round).
    server_->set_tcp_nodelay(true);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpServer::~FakeHttpServer()
{
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

QString FakeHttpServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

void FakeHttpServer::on(const std::string& method, const std::string& path, Handler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_.push_back({{method, path}, std::move(handler)});
}

void FakeHttpServer::reply(const std::string& method, const std::string& path, FakeResponse response)
{
    on(method, path, [response](const RecordedRequest&) { return response; });
}

FakeResponse FakeHttpServer::sse(const std::vector<std::string>& dataEvents, int chunkDelayMs)
{
    FakeResponse r;
    r.contentType = "text/event-stream";
    for (const auto& e : dataEvents) r.chunks.push_back("data: " + e + "\n\n");
    r.chunkDelayMs = chunkDelayMs;
    return r;
}

FakeResponse FakeHttpServer::endless(int status, std::string start, char fill, size_t pieceBytes)
{
    FakeResponse r;
    r.status = status;
    r.contentType = "application/octet-stream";
    // An empty chunk would end the body.
    if (!start.empty()) r.chunks.push_back(std::move(start));
    r.chunks.push_back(std::string(pieceBytes, fill));
    r.endless = true;
    return r;
}

FakeResponse FakeHttpServer::dispatch(const RecordedRequest& req)
{
    Handler h;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = handlers_.rbegin(); it != handlers_.rend(); ++it) {
            const auto& [m, p] = it->first;
            if (m == req.method && (p == "*" || p == req.path)) {
                h = it->second;
                break;
            }
        }
    }
    if (!h) {
        FakeResponse nf;
        nf.status = 404;
        nf.body = R"({"error":"no handler"})";
        return nf;
    }
    return h(req);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

RecordedRequest FakeHttpServer::lastRequest() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.empty() ? RecordedRequest{} : requests_.back();
}

size_t FakeHttpServer::requestCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

void FakeHttpServer::clearRequests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

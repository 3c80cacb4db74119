#pragma once
#include <chrono>
// A local HTTP server on 127.0.0.1 for network tests: answers whole or streamed replies
// and records every request it receives.
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib { class Server; }

struct RecordedRequest {
    std::string method;
    std::string path;                              // without the query
    std::string query;                             // raw, without "?"
    std::multimap<std::string, std::string> headers; // names as sent
    std::string body;                              // empty for a multipart form: see `form`
    struct FormPart {
        std::string content, filename, contentType;
    };
    std::multimap<std::string, FormPart> form;     // multipart/form-data fields by name
    std::chrono::steady_clock::time_point receivedAt;
    std::string header(const std::string& name) const; // case-insensitive, first value or ""
};

struct FakeResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::multimap<std::string, std::string> headers;
    // When non-empty the reply is sent chunked, one piece at a time with `chunkDelayMs` between.
    std::vector<std::string> chunks;
    int chunkDelayMs = 0;
    bool closeMidStream = false;   // drop the connection after the chunks instead of finishing
    bool endless = false;          // after the chunks, the last one again and again until the peer goes away
    int delayMs = 0;               // wait before answering at all
};

class FakeHttpServer {
public:
    using Handler = std::function<FakeResponse(const RecordedRequest&)>;

    FakeHttpServer();
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    int port() const { return port_; }
    QString baseUrl() const; // "http://127.0.0.1:<port>"
    QString url(const QString& path) const { return baseUrl() + path; }

    // Handlers match method and exact path ("*" matches any path); later ones win.
    void on(const std::string& method, const std::string& path, Handler handler);
    void reply(const std::string& method, const std::string& path, FakeResponse response);
    // Server-sent events: each event becomes "data: <event>\n\n", sent as its own chunk.
    static FakeResponse sse(const std::vector<std::string>& dataEvents, int chunkDelayMs = 0);
    // `start`, then pieces of `fill` until the client hangs up; not text, which the server
    // would compress and hold back.
    static FakeResponse endless(int status, std::string start, char fill, size_t pieceBytes = 64 * 1024);

    std::vector<RecordedRequest> requests() const;
    RecordedRequest lastRequest() const;
    size_t requestCount() const;
    void clearRequests();

private:
    FakeResponse dispatch(const RecordedRequest& req);
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::pair<std::string, std::string>, Handler>> handlers_;
    std::vector<RecordedRequest> requests_;
};

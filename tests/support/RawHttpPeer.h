#pragma once
// A peer on 127.0.0.1 whose answers are written to the byte: a head and a body framed as the
// test says (a length the body never reaches, chunks cut short, gzip whole or cut), then the
// connection is closed. It runs on a thread of its own with blocking sockets, so a client that
// stops reading holds the peer back as a real server would, and nothing of it waits for the
// test's event loop.
#include <QByteArray>
#include <QString>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RawHttpPeer {
public:
    struct Answer {
        QByteArray bytes;    // head and body, as they go on the wire
        QByteArray fill;     // when not empty: written again and again after `bytes` until the client goes away
        int closeAfterMs = 0; // how long the connection stays open once everything is written
    };

    RawHttpPeer();
    ~RawHttpPeer();
    RawHttpPeer(const RawHttpPeer&) = delete;
    RawHttpPeer& operator=(const RawHttpPeer&) = delete;

    // What requests whose path (without the query) is `path` get; "*" for any other path.
    void answer(const std::string& path, Answer a);
    QString url(const QString& path) const;
    int port() const { return port_; }
    // Every request head received (the request line and headers), in order.
    std::vector<QByteArray> heads() const;
    // The bytes of answers written so far (what the client's side took off the wire, and at
    // most what the kernel buffers between the two).
    qint64 bytesSent() const { return sent_; }

    // The pieces of an answer.
    static QByteArray gzip(const QByteArray& data);
    // `body` in chunks of `piece` bytes, with the last chunk and its empty trailer when `end`.
    static QByteArray chunked(const QByteArray& body, qsizetype piece, bool end = true);
    // "HTTP/1.1 <status> X\r\n" + the header lines + "\r\n".
    static QByteArray head(int status, const std::vector<std::string>& headerLines);

private:
    void serve();
    void handle(int fd);
    bool sendAll(int fd, const char* data, qsizetype size);
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<qint64> sent_{0};
    std::thread thread_;
    std::vector<std::thread> connections_;
    mutable std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::vector<QByteArray> heads_;
};

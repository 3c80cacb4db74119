/*
 * Serves scripted answers, byte for byte, over loopback TCP. One thread accepts connections and
 * hands each to a thread of its own, which reads one request, looks up the answer for its path,
 * sends it and closes. The test's thread shares the answers and recorded heads with those threads
 * under `mutex_`. The destructor ends them through `stopping_` and the set of open descriptors, so
 * an answer has to be set before the request for it has been read.
 */
#include "support/RawHttpPeer.h"

#include <QList>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

namespace {
std::mutex g_fdsMutex;
std::set<int> g_openFds; // of every peer: unblocked when their peer stops

// True on a hang-up or socket error as well, which poll reports unasked; the `recv` that follows
// then returns 0 or less and ends the caller's loop.
bool readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

}

bool RawHttpPeer::sendAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a departed client into an error return; SIGPIPE would
        // otherwise end the whole test program. A send may take only part of the data, hence the
        // loop.
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent_ += n;
        data += n;
        size -= n;
    }
    return true;
}

RawHttpPeer::RawHttpPeer()
{
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 64);
    // The address was bound with port 0, so the kernel picked a free port; it has to be read back
    // before `url()` can name it.
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

RawHttpPeer::~RawHttpPeer()
{
    stopping_ = true;
    // The accepting thread goes first: it alone appends to `connections_`, which is walked without
    // a lock below. The shutdown then wakes threads blocked in `send` or `poll`, so their joins
    // can finish.
    thread_.join();
    ::close(listener_);
    {
        std::lock_guard<std::mutex> lock(g_fdsMutex);
        for (int fd : g_openFds) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : connections_) t.join();
}

void RawHttpPeer::answer(const std::string& path, Answer a)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[path] = std::move(a);
}

QString RawHttpPeer::url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1").arg(port_) + path; }

std::vector<QByteArray> RawHttpPeer::heads() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return heads_;
}

void RawHttpPeer::serve()
{
    while (!stopping_) {
        // The short wait lets the loop notice `stopping_` within about 50 ms; a bare `accept`
        // would block until another client came.
        if (!readable(listener_, 50)) continue;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        {
            std::lock_guard<std::mutex> lock(g_fdsMutex);
            g_openFds.insert(fd);
        }
        connections_.emplace_back([this, fd] { handle(fd); });
    }
}

void RawHttpPeer::handle(int fd)
{
    // The request: its head, then as many body bytes as it declares.
    QByteArray in;
    qsizetype headEnd = -1;
    char buf[64 * 1024];
    while (headEnd < 0 && readable(fd, 10000)) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, n);
        headEnd = in.indexOf("\r\n\r\n");
    }
    if (headEnd >= 0) {
        const QByteArray head = in.left(headEnd);
        qint64 length = 0;
        for (const QByteArray& line : head.split('\n'))
            if (line.trimmed().toLower().startsWith("content-length:")) length = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        // The 4 is the blank line's "\r\n\r\n": with the head ending at 100 and a declared length
        // of 20, reading goes on until 124 bytes are in.
        while (in.size() - headEnd - 4 < length && readable(fd, 10000)) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.append(buf, n);
        }
        const QList<QByteArray> requestLine = head.left(head.indexOf('\r')).split(' ');
        const QByteArray target = requestLine.value(1);
        const std::string path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')).toStdString();
        // Copied under the lock, sent after it is released, so a slow client blocks nobody else.
        // With neither the path nor "*" set it stays empty, and the connection closes without a
        // byte sent.
        Answer a;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            heads_.push_back(head);
            auto it = answers_.find(path);
            if (it == answers_.end()) it = answers_.find("*");
            if (it != answers_.end()) a = it->second;
        }
        if (sendAll(fd, a.bytes.constData(), a.bytes.size()))
            while (!a.fill.isEmpty() && !stopping_ && sendAll(fd, a.fill.constData(), a.fill.size())) {
            }
        if (a.closeAfterMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(a.closeAfterMs));
    }
    // An orderly close: the client reads everything that was sent before the end.
    ::shutdown(fd, SHUT_WR);
    // Closing with unread input can make TCP reset the connection and lose answer bytes still
    // under way, so leftovers are drained for up to about half a second.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < until && readable(fd, 50))
        if (::recv(fd, buf, sizeof buf, 0) <= 0) break;
    {
        std::lock_guard<std::mutex> lock(g_fdsMutex);
        // Taken out before the close, since the kernel may give the same number to the next
        // connection at once.
        g_openFds.erase(fd);
    }
    ::close(fd);
}

QByteArray RawHttpPeer::gzip(const QByteArray& data)
{
    z_stream s{};
    // Window bits 15 + 16 ask zlib for a gzip wrapper instead of its own format. The output buffer
    // is sized by `deflateBound`, so one `deflate` call finishes the stream.
    deflateInit2(&s, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&s, uLong(data.size()))) + 64, Qt::Uninitialized);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    s.avail_in = uInt(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(out.size());
    deflate(&s, Z_FINISH);
    out.resize(qsizetype(s.total_out));
    deflateEnd(&s);
    return out;
}

QByteArray RawHttpPeer::chunked(const QByteArray& body, qsizetype piece, bool end)
{
    QByteArray out;
    for (qsizetype at = 0; at < body.size(); at += piece) {
        const QByteArray part = body.mid(at, piece);
        // Sizes are hexadecimal, as chunked framing wants: 20 bytes in pieces of 16 give chunks
        // headed "10" and "4". `piece` must be above zero or the loop never advances.
        out += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
    }
    if (end) out += "0\r\n\r\n";
    return out;
}

QByteArray RawHttpPeer::head(int status, const std::vector<std::string>& headerLines)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " X\r\n";
    for (const std::string& line : headerLines) out += QByteArray::fromStdString(line) + "\r\n";
    return out + "\r\n";
}

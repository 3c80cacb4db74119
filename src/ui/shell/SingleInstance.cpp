#include "ui/shell/SingleInstance.h"

#include "core/common/AppPaths.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {
constexpr char kAsk[] = "activate\n";
constexpr char kAnswer[] = "ok\n";

bool ownSocketAt(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::getuid();
}

QString runtimeDir()
{
    const QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    struct stat st {};
    if (!dir.isEmpty() && ::stat(QFile::encodeName(dir).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
        && (st.st_mode & 077) == 0)
        return dir;
    return QDir::tempPath();
}
}

QString SingleInstance::serverName()
{
    const QByteArray profile = QFile::encodeName(QDir::cleanPath(AppPaths::configDir())) + '\n' + QFile::encodeName(QDir::cleanPath(AppPaths::documentsDir()));
    const QByteArray hash = QCryptographicHash::hash(profile, QCryptographicHash::Sha256).toHex().left(20);
    return runtimeDir() + QStringLiteral("/kivel-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash));
}

QString SingleInstance::lockPath() { return serverName() + QStringLiteral(".lock"); }

namespace {
using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Waits for `events` on `fd` until the deadline; false on a time-out or an error.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, msLeft(deadline));
        if (n > 0) return (p.revents & events) != 0 || (p.revents & POLLHUP) != 0;
        if (n == 0 || errno != EINTR) return false;
    }
}

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

// The whole exchange with the running window over plain POSIX calls: a second start speaks it
// before its application object exists.
bool askToComeForward(const QString& path, int timeoutMs)
{
    if (!ownSocketAt(path)) return false;
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (size_t(encoded.size()) >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, encoded.constData(), size_t(encoded.size()));
    Fd s{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (s.fd < 0) return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN) return false; // left by a window that was killed
        if (!waitFor(s.fd, POLLOUT, deadline)) return false;
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return false;
    }
    // The process listening is this user's too, whoever made the path.
    ucred peer {};
    socklen_t peerLen = sizeof peer;
    if (::getsockopt(s.fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLen) != 0 || peer.uid != ::getuid()) return false;
    const char* ask = kAsk;
    size_t toWrite = std::strlen(kAsk);
    while (toWrite > 0) {
        const ssize_t n = ::send(s.fd, ask, toWrite, MSG_NOSIGNAL);
        if (n > 0) {
            ask += n;
            toWrite -= size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            if (!waitFor(s.fd, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    // The running window says it took the request; one that hangs gets no second window's
    // worth of waiting.
    QByteArray answer;
    while (!answer.contains('\n') && answer.size() < 64) {
        if (!waitFor(s.fd, POLLIN, deadline)) return false;
        char buf[64];
        const ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
        if (n > 0) answer.append(buf, n);
        else if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        else break; // closed without a word
    }
    return answer == kAnswer;
}

// The claim's descriptor, held open while the process runs.
int heldClaim = -1;

// The lock file beside the socket, this user's own; -1 where there is none to be had.
int openClaim(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool tryLock(int fd)
{
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        if (errno != EINTR) return false;
    return true;
}
}

SingleInstance::Start SingleInstance::claim(int waitMs, int answerMs)
{
    if (heldClaim >= 0) return Start::own;
    const QString name = serverName();
    const int fd = openClaim(lockPath());
    if (fd < 0) return handOver(answerMs) ? Start::handedOver : Start::own;
    if (tryLock(fd)) {
        heldClaim = fd;
        return Start::own;
    }
    // Another start of this profile runs: its window answers once it is on screen.
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (askToComeForward(name, answerMs)) {
            ::close(fd);
            return Start::handedOver;
        }
        if (tryLock(fd)) { // it ended before its window answered
            heldClaim = fd;
            return Start::own;
        }
        if (msLeft(deadline) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50, msLeft(deadline))));
    }
    qWarning() << "SingleInstance: the window holding this profile does not answer; opening another one";
    ::close(fd);
    return Start::own;
}

bool SingleInstance::handOver(int timeoutMs) { return askToComeForward(serverName(), timeoutMs); }

SingleInstance::SingleInstance(QWidget* window) : QObject(window), window_(window) {}

SingleInstance* SingleInstance::listen(QWidget* window)
{
    const QString name = serverName();
    // A window of this profile that answers keeps the name (listening would put a new socket
    // in its place); a socket nobody answers on was left by a window that was killed.
    if (ownSocketAt(name)) {
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(500)) {
            qWarning() << "SingleInstance: another window of this profile already listens on" << name;
            return nullptr;
        }
    }
    QLocalServer::removeServer(name);
    auto* self = new SingleInstance(window);
    self->server_ = new QLocalServer(self);
    self->server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!self->server_->listen(name)) {
        qWarning() << "SingleInstance: cannot listen on" << name << self->server_->errorString();
        delete self;
        return nullptr;
    }
    connect(self->server_, &QLocalServer::newConnection, self, &SingleInstance::onConnection);
    return self;
}

void SingleInstance::onConnection()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > 64) socket->disconnectFromServer(); // not one of ours
                return;
            }
            const QByteArray line = socket->readLine();
            if (line != kAsk) {
                socket->disconnectFromServer();
                return;
            }
            bringForward(window_);
            socket->write(kAnswer);
            socket->flush();
            socket->disconnectFromServer();
            Q_EMIT handedOver();
        });
    }
}

void SingleInstance::bringForward(QWidget* window)
{
    if (!window) return;
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

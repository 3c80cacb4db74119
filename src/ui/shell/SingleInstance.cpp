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
#include <sys/stat.h>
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

bool SingleInstance::handOver(int timeoutMs)
{
    const QString name = serverName();
    if (!ownSocketAt(name)) return false;
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeoutMs)) return false; // left by a window that was killed
    socket.write(kAsk);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    // The running window says it took the request; one that hangs gets no second window's
    // worth of waiting, and this start goes on.
    QByteArray answer;
    while (!answer.contains('\n') && socket.waitForReadyRead(timeoutMs)) answer += socket.readAll();
    return answer == kAnswer;
}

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

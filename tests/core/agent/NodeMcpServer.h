/*
 * Launches a Node script as a child process that lives as long as the object, so a test can talk
 * to a real MCP server over local HTTP. Construction waits for a first line of JSON on stdout, and
 * the port in it feeds url() and get(). The destructor and restart() both go through stop(), so
 * the old process is gone before another one starts. A process that does not start or names no
 * port is recorded as a test failure and leaves port_ as it was.
 */
#pragma once
// Runs tests/interop/mcp_server.mjs (the official MCP SDK's server) for one test.
#include <QByteArray>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>

class NodeMcpServer {
public:
    explicit NodeMcpServer(QStringList flags = {}) : NodeMcpServer(QStringLiteral("mcp_server.mjs"), std::move(flags)) {}
    // Another script of tests/interop that prints {"port": N} first and takes its port as the
    // argument after the modules folder (mcp_everything.mjs).
    static NodeMcpServer script(const char* name) { return NodeMcpServer(QString::fromLatin1(name), {}); }
    ~NodeMcpServer() { stop(); }
    // Ends the server and starts it again at the same port, as a restarted server: it knows
    // none of the sessions it handed out.
    void restart()
    {
        stop();
        start();
    }
    int port() const { return port_; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/mcp").arg(port_); }
    nlohmann::json get(const char* path) const
    {
        QNetworkAccessManager nam;
        QNetworkReply* r = nam.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(QLatin1String(path)))));
        QEventLoop loop;
        QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Bounds the wait at 5 s. With no usable body the parse gives a discarded value instead of
        // throwing.
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        const auto j = nlohmann::json::parse(r->readAll().toStdString(), nullptr, false);
        r->deleteLater();
        return j;
    }

private:
    NodeMcpServer(QString script, QStringList flags) : script_(std::move(script)), flags_(std::move(flags)) { start(); }
    void start()
    {
        proc_ = std::make_unique<QProcess>();
        proc_->setProgram(QStringLiteral(KIVEL_NODE_EXECUTABLE));
        QStringList args{QStringLiteral(KIVEL_INTEROP_SCRIPT_DIR "/") + script_, QStringLiteral(KIVEL_NODE_MODULES_DIR)};
        // port_ is 0 on the first start, so no port is passed. On a restart it still holds the
        // last one, which keeps earlier URLs valid; mcp_server.mjs is not passed it.
        if (port_ != 0 && script_ != QLatin1String("mcp_server.mjs")) args << QString::number(port_);
        proc_->setArguments(args + flags_);
        proc_->setProcessChannelMode(QProcess::SeparateChannels);
        proc_->start();
        if (!proc_->waitForStarted(10000)) {
            ADD_FAILURE() << "node did not start";
            return;
        }
        QByteArray line;
        // Output can arrive in pieces, so it is collected until a newline, for at most 200 waits
        // of 100 ms, or 20 s.
        for (int i = 0; i < 200 && !line.contains('\n'); ++i) {
            proc_->waitForReadyRead(100);
            line += proc_->readAllStandardOutput();
        }
        const auto j = nlohmann::json::parse(line.left(line.indexOf('\n')).toStdString(), nullptr, false);
        if (j.is_discarded() || !j.contains("port")) {
            ADD_FAILURE() << "the MCP test server did not start: " << proc_->readAllStandardError().toStdString();
            return;
        }
        port_ = j["port"].get<int>();
    }
    void stop()
    {
        if (!proc_) return;
        // End of input lets the script exit by itself; after 3 s it is killed.
        proc_->closeWriteChannel();
        if (!proc_->waitForFinished(3000)) {
            proc_->kill();
            proc_->waitForFinished(3000);
        }
        proc_.reset();
    }

    QString script_;
    QStringList flags_;
    std::unique_ptr<QProcess> proc_;
    int port_ = 0;
};

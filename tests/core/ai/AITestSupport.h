#pragma once
// Shared by the provider service tests: reading a whole stream, JSON of recorded bodies.
#include "core/ai/AIService.h"
#include "support/FakeHttpServer.h"
#include "support/TaskRunner.h"

#include <QCoro/QCoroAsyncGenerator>
#include <gtest/gtest.h>
#include <initializer_list>
#include <utility>
#include <vector>

inline QCoro::Task<std::vector<AIStreamEvent>> collectStream(AIChatStream stream)
{
    std::vector<AIStreamEvent> out;
    QCORO_FOREACH(const AIStreamEvent& ev, stream) { out.push_back(ev); }
    co_return out;
}

inline std::vector<AIStreamEvent> readStream(AIChatStream stream, int timeoutMs = 15000)
{
    return runTask(collectStream(std::move(stream)), timeoutMs);
}

// The text of every chunk in order; errors as "!<message>", done chunks as "|".
inline QStringList describe(const std::vector<AIStreamEvent>& events)
{
    QStringList out;
    for (const auto& ev : events) {
        if (ev.isError()) out << QStringLiteral("!") + *ev.error;
        else out << ev.chunk.content + (ev.chunk.isDone ? QStringLiteral("|") : QString());
    }
    return out;
}

inline Json bodyOf(const RecordedRequest& r)
{
    return Json::parse(r.body);
}

// Checks that `r` carries every header of `expected` (name, value), naming each that differs.
inline void expectHeaders(const RecordedRequest& r, std::initializer_list<std::pair<const char*, const char*>> expected)
{
    for (const auto& [name, value] : expected) EXPECT_EQ(r.header(name), value) << name;
}

inline AIMessage msg(AIMessageRole role, const QString& text, std::optional<QStringList> images = std::nullopt)
{
    return AIMessage{role, text, std::move(images)};
}

// The error text of a task that must fail.
template<typename T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no failure>");
}

#include <QTcpServer>
#include <QTcpSocket>

// Keeps the raw bytes of what a client sends (the fake server drops headers whose value is
// empty) and answers every request with `reply`.
class RawCaptureServer {
public:
    explicit RawCaptureServer(QByteArray reply) : reply_(std::move(reply))
    {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            QTcpSocket* s = server_.nextPendingConnection();
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                received_ += s->readAll();
                if (received_.contains("\r\n\r\n") && !answered_) {
                    answered_ = true;
                    s->write(reply_);
                }
            });
        });
    }
    QString url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()) + path;
    }
    const QByteArray& received() const { return received_; }

private:
    QTcpServer server_;
    QByteArray reply_;
    QByteArray received_;
    bool answered_ = false;
};

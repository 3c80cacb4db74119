#pragma once
// Cuts a server-sent-event body into lines as its bytes arrive. Lines end at "\n" (a "\r"
// before it is dropped); a line split across reads waits in the buffer, so a UTF-8
// character cut in two by the network is decoded whole. Each feed costs only the new bytes.
#include <QByteArray>
#include <QList>
#include <QStringList>

class SseLineSplitter {
public:
    // The complete lines the new bytes finish, decoded from UTF-8.
    QStringList feed(const QByteArray& bytes);
    // At the end of the body: the last line when it had no line break.
    QStringList finish();
    // The same lines as UTF-8 bytes, for a reader that parses them as bytes (a JSON event)
    // and would only encode a decoded line back.
    QList<QByteArray> feedBytes(const QByteArray& bytes);
    QList<QByteArray> finishBytes();
    // The bytes of the line still waiting for its end.
    qsizetype pendingBytes() const { return pending_.size(); }

private:
    QByteArray pending_;
};

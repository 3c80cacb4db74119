#pragma once
#include <QDateTime>
#include <QString>
#include <optional>

// Stored times: ISO-8601 local time without a zone designator, always with milliseconds and
// with three more digits of microseconds when these are not zero, e.g.
// "2024-05-01T09:30:00.123" or "2024-05-01T09:30:00.123456". Such texts sort like the times
// they name, which the database relies on when it orders rows by a time column.
class TimeStamp {
public:
    // Clock::now() as a stored time.
    static QString now();
    // `micros` (0..999) are the microseconds beyond the milliseconds of `t`.
    static QString format(const QDateTime& t, int micros = 0);

    // Lenient reading of times written here or by other devices: date alone, "T" or a space
    // between date and time, seconds and fraction optional (1 to 9 digits, "." or ","),
    // optional "Z" or +hh[:mm] / -hh[:mm] zone. Without a zone the time is local.
    static std::optional<QDateTime> parse(const QString& text);
    // The same, as microseconds since the epoch (keeps the microseconds QDateTime drops).
    static std::optional<qint64> parseMicros(const QString& text);
    // A key that orders readable times as their instants do (local wall-clock microseconds;
    // zoned texts are first turned into local time). Cheap: no time-zone lookup for the
    // zone-less texts this layer writes, so long lists sort fast.
    static std::optional<qint64> sortKey(const QString& text);
};

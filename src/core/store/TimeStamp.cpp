#include "core/store/TimeStamp.h"

#include "core/common/Clock.h"

#include <QTimeZone>

QString TimeStamp::now() { return format(Clock::now()); }

QString TimeStamp::format(const QDateTime& t, int micros)
{
    QString s = t.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (micros > 0 && micros < 1000) s += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return s;
}

namespace {
// Reads exactly `n` digits at `pos`; advances pos.
bool digits(const QString& s, qsizetype& pos, int n, int& out)
{
    if (pos + n > s.size()) return false;
    int v = 0;
    for (int i = 0; i < n; ++i) {
        const QChar c = s.at(pos + i);
        if (!c.isDigit() || c.unicode() > '9') return false;
        v = v * 10 + (c.unicode() - '0');
    }
    pos += n;
    out = v;
    return true;
}

struct Parsed {
    QDate date;
    int h = 0, m = 0, sec = 0;
    qint64 fracMicros = 0;
    bool hasZone = false;
    int zoneSeconds = 0;
};

std::optional<Parsed> parseParts(const QString& raw)
{
    const QString s = raw.trimmed();
    Parsed p;
    qsizetype pos = 0;
    int y = 0, mo = 0, d = 0;
    if (!digits(s, pos, 4, y)) return std::nullopt;
    if (pos < s.size() && s.at(pos) == QLatin1Char('-')) {
        ++pos;
        if (!digits(s, pos, 2, mo) || pos >= s.size() || s.at(pos) != QLatin1Char('-')) return std::nullopt;
        ++pos;
        if (!digits(s, pos, 2, d)) return std::nullopt;
    } else {
        if (!digits(s, pos, 2, mo) || !digits(s, pos, 2, d)) return std::nullopt;
    }
    p.date = QDate(y, mo, d);
    if (!p.date.isValid()) return std::nullopt;
    if (pos < s.size()) {
        const QChar sep = s.at(pos);
        if (sep != QLatin1Char('T') && sep != QLatin1Char('t') && sep != QLatin1Char(' ')) return std::nullopt;
        ++pos;
        if (!digits(s, pos, 2, p.h)) return std::nullopt;
        const bool colons = pos < s.size() && s.at(pos) == QLatin1Char(':');
        if (colons) ++pos;
        if (!digits(s, pos, 2, p.m)) return std::nullopt;
        if (pos < s.size() && (s.at(pos).isDigit() || (colons && s.at(pos) == QLatin1Char(':')))) {
            if (colons) {
                if (s.at(pos) != QLatin1Char(':')) return std::nullopt;
                ++pos;
            }
            if (!digits(s, pos, 2, p.sec)) return std::nullopt;
            if (pos < s.size() && (s.at(pos) == QLatin1Char('.') || s.at(pos) == QLatin1Char(','))) {
                ++pos;
                int n = 0;
                qint64 frac = 0;
                while (pos < s.size() && s.at(pos).isDigit() && s.at(pos).unicode() <= '9') {
                    if (n < 6) frac = frac * 10 + (s.at(pos).unicode() - '0');
                    ++n;
                    ++pos;
                }
                if (n == 0) return std::nullopt;
                for (int i = n; i < 6; ++i) frac *= 10;
                p.fracMicros = frac;
            }
        }
        if (p.h > 24 || p.m > 59 || p.sec > 59) return std::nullopt;
        if (p.h == 24 && (p.m || p.sec || p.fracMicros)) return std::nullopt;
        if (pos < s.size()) {
            const QChar z = s.at(pos);
            if (z == QLatin1Char('Z') || z == QLatin1Char('z')) {
                p.hasZone = true;
                ++pos;
            } else if (z == QLatin1Char('+') || z == QLatin1Char('-')) {
                ++pos;
                int zh = 0, zm = 0;
                if (!digits(s, pos, 2, zh)) return std::nullopt;
                if (pos < s.size() && s.at(pos) == QLatin1Char(':')) ++pos;
                if (pos < s.size() && !digits(s, pos, 2, zm)) return std::nullopt;
                if (zh > 23 || zm > 59) return std::nullopt;
                p.hasZone = true;
                p.zoneSeconds = (zh * 3600 + zm * 60) * (z == QLatin1Char('-') ? -1 : 1);
            }
        }
    }
    if (pos != s.size()) return std::nullopt;
    return p;
}

QDateTime toDateTime(const Parsed& p)
{
    QDate date = p.date;
    int h = p.h;
    if (h == 24) { // "24:00" is midnight of the next day
        h = 0;
        date = date.addDays(1);
    }
    const QTime time(h, p.m, p.sec, int(p.fracMicros / 1000));
    if (p.hasZone) return QDateTime(date, time, QTimeZone(p.zoneSeconds));
    return QDateTime(date, time, Qt::LocalTime);
}
}

std::optional<QDateTime> TimeStamp::parse(const QString& text)
{
    const auto p = parseParts(text);
    if (!p) return std::nullopt;
    const QDateTime t = toDateTime(*p);
    if (!t.isValid()) return std::nullopt;
    return t;
}

std::optional<qint64> TimeStamp::parseMicros(const QString& text)
{
    const auto p = parseParts(text);
    if (!p) return std::nullopt;
    const QDateTime t = toDateTime(*p);
    if (!t.isValid()) return std::nullopt;
    return t.toMSecsSinceEpoch() * 1000 + p->fracMicros % 1000;
}

std::optional<qint64> TimeStamp::sortKey(const QString& text)
{
    auto p = parseParts(text);
    if (!p) return std::nullopt;
    if (p->hasZone) {
        // An offset no clock has (beyond ±14 h) makes no time, so it gets no place either.
        const QDateTime zoned = toDateTime(*p);
        if (!zoned.isValid()) return std::nullopt;
        const QDateTime local = zoned.toLocalTime();
        if (!local.isValid()) return std::nullopt;
        p->date = local.date();
        p->h = local.time().hour();
        p->m = local.time().minute();
        p->sec = local.time().second();
        p->fracMicros = qint64(local.time().msec()) * 1000 + p->fracMicros % 1000;
    }
    const qint64 seconds = p->date.toJulianDay() * 86400 + p->h * 3600 + p->m * 60 + p->sec;
    return seconds * 1000000 + p->fracMicros;
}

/*
 * Checks the time texts that the store writes and reads. Writing gives local time in one fixed
 * layout; reading accepts many layouts and yields a date, microseconds or a sort key. The tests
 * tie the two together: written texts must sort like the times they stand for, and the readers
 * must agree on what counts as a time.
 */
#include "core/common/Clock.h"
#include "core/store/TimeStamp.h"

#include <QTimeZone>
#include <gtest/gtest.h>

TEST(TimeStamp, FormatsLocalTimeWithMillisecondsAndMicrosecondsWhenSet)
{
    const QDateTime t(QDate(2024, 5, 1), QTime(9, 3, 7, 45), Qt::LocalTime);
    EXPECT_EQ(TimeStamp::format(t), "2024-05-01T09:03:07.045");
    // The second argument holds the microseconds below the millisecond: 45 ms and 6 µs give
    // .045006. Without it the fraction has three digits.
    EXPECT_EQ(TimeStamp::format(t, 6), "2024-05-01T09:03:07.045006");
    EXPECT_EQ(TimeStamp::format(t.toUTC()), "2024-05-01T09:03:07.045") << "written in local time";
    Clock::setNow([t] { return t; });
    EXPECT_EQ(TimeStamp::now(), "2024-05-01T09:03:07.045");
}

TEST(TimeStamp, ParsesLeniently)
{
    // Milliseconds times 1000 gives microseconds. The expected values are offsets from this local
    // time, so the table holds in any time zone.
    const qint64 base = QDateTime(QDate(2024, 5, 1), QTime(9, 3, 7), Qt::LocalTime).toMSecsSinceEpoch() * 1000;
    struct Case {
        const char* text;
        std::optional<qint64> micros; // relative to base
    };
    // Short fractions are filled up, so .5 is 500000, and digits past the sixth are cut off.
    // Missing parts count as zero: without seconds the result is 7 s before base, and a bare date
    // is midnight, 32587 s before it. A row of digits is not taken for a count of milliseconds.
    const Case cases[] = {
        {"2024-05-01T09:03:07.045", 45000},
        {"2024-05-01T09:03:07.045006", 45006},
        {"2024-05-01 09:03:07.5", 500000},
        {"2024-05-01T09:03:07", 0},
        {"2024-05-01T09:03", -7000000},
        {"2024-05-01T09:03:07,25", 250000},
        {"20240501T090307", 0},
        {"2024-05-01T09:03:07.123456789", 123456},
        {"  2024-05-01T09:03:07.000  ", 0},
        {"2024-05-01", -(9 * 3600 + 3 * 60 + 7) * qint64(1000000)},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
        {"2024-13-01T00:00:00", std::nullopt},
        {"2024-05-01T25:00:00", std::nullopt},
        {"2024-05-01T09:03:07.", std::nullopt},
        {"2024-05-01T09:03:07.045x", std::nullopt},
        {"1700000000000", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = TimeStamp::parseMicros(QString::fromUtf8(c.text));
        if (!c.micros) {
            EXPECT_FALSE(got.has_value());
            EXPECT_FALSE(TimeStamp::parse(QString::fromUtf8(c.text)).has_value());
        } else {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got - base, *c.micros);
        }
    }
}

// 11:03:07 at +02:00 and 04:03:07 at -0500 are both 09:03:07 UTC. The offset may be written with
// or without a colon.
TEST(TimeStamp, ZonedTextsAreConvertedToTheSameInstant)
{
    const auto utc = TimeStamp::parse("2024-05-01T09:03:07.000Z");
    const auto plus = TimeStamp::parse("2024-05-01T11:03:07.000+02:00");
    const auto minus = TimeStamp::parse("2024-05-01T04:03:07-0500");
    ASSERT_TRUE(utc && plus && minus);
    const QDateTime expected(QDate(2024, 5, 1), QTime(9, 3, 7), QTimeZone::utc());
    EXPECT_EQ(utc->toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
    EXPECT_EQ(plus->toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
    EXPECT_EQ(minus->toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
}

// The times are picked for their awkward borders: a ends in .999, b in .999001, so a is a prefix
// of b and sorts first, and one millisecond more carries c into February.
TEST(TimeStamp, WrittenTextsSortLikeTheirTimes)
{
    const QDateTime t(QDate(2024, 1, 31), QTime(23, 59, 59, 999), Qt::LocalTime);
    const QString a = TimeStamp::format(t);
    const QString b = TimeStamp::format(t, 1);
    const QString c = TimeStamp::format(t.addMSecs(1));
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_LT(*TimeStamp::parseMicros(a), *TimeStamp::parseMicros(b));
    EXPECT_LT(*TimeStamp::parseMicros(b), *TimeStamp::parseMicros(c));
}

TEST(TimeStamp, SortKeyOrdersLikeTheInstants)
{
    const QDateTime local(QDate(2024, 5, 1), QTime(9, 3, 7, 45), Qt::LocalTime);
    // The same instant written in UTC must get the same key as its local form, otherwise chats
    // with mixed notations would sort wrongly.
    const QString zoned = local.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + "Z";
    EXPECT_EQ(TimeStamp::sortKey(zoned), TimeStamp::sortKey(TimeStamp::format(local)));
    // Neighbours differ in notation and some by a single microsecond: the bare date means
    // midnight, just after the first entry and just before the third.
    const QStringList ordered = {"2023-12-31T23:59:59.999999", "2024-01-01", "2024-01-01 00:00:00.000001",
                                 "2024-01-01T00:00:01", "2024-02-29T12:00:00.5", "2025-01-01T00:00:00.000"};
    for (qsizetype i = 1; i < ordered.size(); ++i) {
        SCOPED_TRACE(ordered[i].toStdString());
        ASSERT_TRUE(TimeStamp::sortKey(ordered[i]).has_value());
        EXPECT_LT(*TimeStamp::sortKey(ordered[i - 1]), *TimeStamp::sortKey(ordered[i]));
    }
    EXPECT_FALSE(TimeStamp::sortKey("not a time").has_value());
}

TEST(TimeStamp, EveryReaderAgreesWhetherATextIsATime)
{
    // An offset beyond what any clock uses makes no time: no reader may give it a value, or a
    // chat would sort by a time nothing else can read (found by fuzzing).
    for (const char* text : {"2024-05-01T23:59:59.999999999+18:30", "2024-05-01T10:00-15:00", "2024-05-01T10:00+14:01"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(TimeStamp::parse(text).has_value());
        EXPECT_FALSE(TimeStamp::parseMicros(text).has_value());
        EXPECT_FALSE(TimeStamp::sortKey(text).has_value());
    }
    // The limits themselves still count: +14:00 and -12:00 are accepted, while +14:01 above is
    // refused.
    for (const char* text : {"2024-05-01T10:00+14:00", "2024-05-01T10:00-12:00", "2024-05-01T10:00:00Z"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(TimeStamp::parseMicros(text).has_value());
        EXPECT_TRUE(TimeStamp::sortKey(text).has_value());
    }
}

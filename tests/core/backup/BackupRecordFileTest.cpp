#include "BackupTestUtil.h"

#include "core/backup/BackupMerge.h"
#include "core/backup/BackupRecordFile.h"
#include "core/backup/JsonScanner.h"
#include "core/common/KivelError.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <malloc.h>

namespace {

QString root() { return AppPaths::tempDir(); }

class BytesSource : public ByteSource {
public:
    // Hands out at most `step` bytes a call, so texts cross the scanner's buffer anywhere.
    BytesSource(QByteArray bytes, qint64 step) : bytes_(std::move(bytes)), step_(step) {}
    qint64 read(char* into, qint64 max) override
    {
        const qint64 n = std::min({max, step_, qint64(bytes_.size()) - at_});
        memcpy(into, bytes_.constData() + at_, size_t(n));
        at_ += n;
        return n;
    }

private:
    QByteArray bytes_;
    qint64 step_;
    qint64 at_ = 0;
};

bool scans(const QByteArray& text, qint64 step = 1 << 20)
{
    BytesSource source(text, step);
    JsonScanner scanner(source);
    JsonScanner::Handler nothing;
    return scanner.scan(nothing);
}

QByteArray nested(int levels) { return QByteArray(levels, '[') + QByteArray(levels, ']'); }

// The heap the process holds now: what the allocator gave out, small blocks and mapped ones.
qint64 heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return qint64(m.uordblks + m.hblkhd);
}

} // namespace

// The scanner takes exactly what the application's parser takes: every check a restore or a
// preview makes in a stream stands for the parse that may follow it.
TEST(JsonScanner, TakesWhatTheParserTakes)
{
    const QByteArray cases[] = {
        "", " ", "{}", "[]", " [ 1 , 2 ] ", "\xEF\xBB\xBF{}", "\xEF\xBB{}", "\xEF{}", "{} x", "{}{}", "[1,]", "{\"a\":1,}", "{\"a\"}",
        "{\"a\" 1}", "{1:2}", "[1 2]", "tru", "true", "nul", "null", "falsey", "[-]", "-0", "01", "1.", ".5", "1e", "1e+", "1E5",
        "-1.5e-3", "+1", "1e400", "-1e400", "1e-400", "1.7976931348623157e308", "1.7976931348623159e308", "0.1e309", "10e307",
        QByteArray(300, '9'), QByteArray(309, '9'), "1" + QByteArray(308, '0'), "18446744073709551616", "-9223372036854775809",
        "0." + QByteArray(70000, '0') + "1", "1" + QByteArray(70000, '0'), "0." + QByteArray(70000, '0') + "1e70310",
        "\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"", "\"\\x\"", "\"\\u00e9\\uD83D\\uDE00\"", "\"\\uD83D\"", "\"\\uDE00\"", "\"\\uD83D\\u0041\"",
        "\"\\u12\"", "\"\\u12G4\"", "\"a\tb\"", "\"a\x01\"", "\"\x7f\"", "\"\xC3\xA9\"", "\"\xC0\x80\"", "\"\xC2\"", "\"\xE0\x80\x80\"",
        "\"\xE0\xA0\x80\"", "\"\xED\xA0\x80\"", "\"\xED\x9F\xBF\"", "\"\xF0\x8F\xBF\xBF\"", "\"\xF0\x90\x80\x80\"", "\"\xF4\x8F\xBF\xBF\"",
        "\"\xF4\x90\x80\x80\"", "\"\xF5\x80\x80\x80\"", "\"\xFF\"", "\"\x80\"", "\"unterminated", "[\"a\",{\"b\":[null,true,false]}]",
        "{\"k\":\"v\",\"k\":[1,{\"x\":-0.0}]}", "[1,2", "{\"a\":", "\"\\u0000\"",
    };
    for (const QByteArray& text : cases) {
        const bool parser = Json::accept(text.toStdString());
        for (const qint64 step : {qint64(1), qint64(3), qint64(1) << 20}) {
            SCOPED_TRACE(text.left(60).toStdString() + " in steps of " + std::to_string(step));
            EXPECT_EQ(scans(text, step), parser);
        }
    }
}

// Texts of random tokens, most of them broken somewhere: the scanner and the parser agree on
// each.
TEST(JsonScanner, AgreesWithTheParserOnRandomTexts)
{
    const char* const pieces[] = {"{", "}", "[", "]", ",", ":", "\"k\"", "\"\\u00e9\"", "\"\\uD83D\\uDE00\"", "1", "-0", "2.5e3",
                                  "true", "null", " ", "\"\xC3\xA9\"", "\"\xED\xA0\x80\"", "\"", "\\", "e", "0", "."};
    QRandomGenerator gen(42);
    int agreedValid = 0;
    for (int n = 0; n < 20000; ++n) {
        QByteArray text;
        const int len = 1 + int(gen.bounded(12));
        for (int i = 0; i < len; ++i) text += pieces[gen.bounded(int(std::size(pieces)))];
        const bool parser = Json::accept(text.toStdString());
        ASSERT_EQ(scans(text, 1 + gen.bounded(4)), parser) << text.toStdString();
        agreedValid += parser;
    }
    EXPECT_GT(agreedValid, 200); // the table is no table of broken texts only
}

// What the scanner hands on: where each value lies, its decoded text while short, and a long
// text only by its length.
TEST(JsonScanner, ReportsWhereValuesLieAndKeepsNoLongText)
{
    struct Seen : JsonScanner::Handler {
        QStringList events;
        bool open(bool object, qint64 at, int depth) override
        {
            events << QStringLiteral("open %1 %2 %3").arg(object ? "{" : "[").arg(at).arg(depth);
            return true;
        }
        bool close(bool object, qint64 end, int depth, qint64 count) override
        {
            events << QStringLiteral("close %1 %2 %3 %4").arg(object ? "}" : "]").arg(end).arg(depth).arg(count);
            return true;
        }
        bool key(const JsonScanner::Scalar& k, int depth) override
        {
            events << QStringLiteral("key %1 %2-%3 %4").arg(qs(k.text)).arg(k.begin).arg(k.end).arg(depth);
            return true;
        }
        bool value(const JsonScanner::Scalar& v, int depth) override
        {
            events << QStringLiteral("value %1 %2-%3 %4 %5 %6").arg(v.kept ? qs(v.text).left(8) : QStringLiteral("<long>")).arg(v.begin).arg(v.end).arg(v.length).arg(depth).arg(int(v.kind));
            return true;
        }
        bool keepText(int) override { return true; }
    };
    const QByteArray longText(JsonScanner::kKeptText + 1, 'x');
    const QByteArray text = "{\"a\\u0062\": [ -1.5e2, \"\\u00e9\" ], \"" + QByteArray("long") + "\":\"" + longText + "\"}";
    BytesSource source(text, 7);
    JsonScanner scanner(source);
    Seen seen;
    ASSERT_TRUE(scanner.scan(seen)) << scanner.error().toStdString();
    const qint64 longEnd = 43 + longText.size();
    EXPECT_EQ(seen.events, QStringList({"open { 0 0", "key ab 1-10 1", "open [ 12 1", "value -1.5e2 14-20 6 2 2",
                                        "value \xC3\xA9 22-30 2 2 3", "close ] 32 1 2", "key long 34-40 1",
                                        QStringLiteral("value <long> 41-%1 %2 1 3").arg(longEnd).arg(longText.size()),
                                        QStringLiteral("close } %1 0 2").arg(longEnd + 1)}))
        << seen.events.join(" | ").toStdString();
}

// On machines of any size the budget of a record is a sixteenth of the memory, never below
// 256 MB and never past 1 GB.
TEST(BackupRecordFile, TheRecordBudgetIsASixteenthOfTheMachineWithinItsFloorAndCeiling)
{
    const qint64 mb = 1 << 20;
    const std::pair<qint64, qint64> cases[] = {{1024 * mb, 256 * mb}, {4096 * mb, 256 * mb}, {8192 * mb, 512 * mb},
                                               {16384 * mb, 1024 * mb}, {16384 * mb + 16, 1024 * mb}, {24576 * mb, 1024 * mb},
                                               {262144 * mb, 1024 * mb}};
    for (const auto& [machine, budget] : cases) EXPECT_EQ(BackupRecordFile::memoryBudgetOf(machine), budget) << machine / mb << " MB";
    const qint64 physical = qint64(sysconf(_SC_PHYS_PAGES)) * qint64(sysconf(_SC_PAGESIZE));
    EXPECT_EQ(BackupRecordFile::memoryBudget(), BackupRecordFile::memoryBudgetOf(physical));
}

// The estimate of what a parsed record holds is never below what the parse really holds: the
// budget holds for records of many small values, the kind that costs most per byte.
TEST(BackupRecordFile, WhatAParsedRecordHoldsIsNeverMoreThanItsEstimate)
{
#ifdef KIVEL_SANITIZED_TESTS
    GTEST_SKIP() << "the sanitizer's allocator counts its blocks otherwise";
#endif
    // 2^14 + 1 elements: the lists end just past a doubling, with all their slots in use.
    const int n = (1 << 14) + 1;
    auto list = [&](const std::function<QByteArray(int)>& element, char open = '[', char close = ']') {
        QByteArray b(1, open);
        for (int i = 0; i < n; ++i) b += (i ? "," : "") + element(i);
        return b + close;
    };
    const std::pair<const char*, QByteArray> cases[] = {
        {"short strings", list([](int) { return QByteArray("\"a\""); })},
        {"strings past the short buffer", list([](int) { return QByteArray("\"0123456789abcdefghij\""); })},
        {"digits", list([](int) { return QByteArray("7"); })},
        {"members", list([](int i) { return "\"k" + QByteArray::number(i) + "\":1"; }, '{', '}')},
        {"events", list([](int i) { return "{\"id\":\"e" + QByteArray::number(i) + "\",\"title\":\"hello there\"}"; })},
        {"nested lists", list([](int) { return QByteArray("[[1],[]]"); })},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        const QString path = root() + "/record.json";
        writeFile(path, text);
        const BackupRecordFile::Shape shape = BackupRecordFile::shapeOf(path);
        const qint64 before = heapInUse();
        const Json parsed = BackupRecordFile::read(path);
        const qint64 held = heapInUse() - before;
        ASSERT_FALSE(parsed.empty());
        // (A page for what the allocator itself keeps while the parse runs.)
        EXPECT_GE(shape.treeBytes + 4096, held);
        // An estimate, not a guess: within half again of what is held.
        EXPECT_LE(shape.treeBytes, held * 3 / 2);
        EXPECT_GE(shape.parsedBytes, shape.treeBytes);
    }
}

// Nesting up to the limit is read, one level more is refused by every reader of a record.
TEST(BackupRecordFile, ARecordAtTheNestingLimitIsReadAndOneLevelDeeperIsNot)
{
    const int limit = JsonInput::kMaxDepth;
    for (const int levels : {limit - 1, limit, limit + 1, limit + 50}) {
        SCOPED_TRACE(levels);
        const bool readable = levels <= limit;
        const QString path = root() + "/deep.json";
        const QByteArray inner = nested(levels - 1);
        writeFile(path, "{\"a\":" + inner + "}");
        EXPECT_EQ(BackupRecordFile::shapeOf(path).json, readable);
        EXPECT_EQ(BackupRecordFile::refusalOf(path, "deep.json").isEmpty(), readable);
        EXPECT_EQ(BackupRecordFile::readOrNull(path).is_object(), readable);
        bool fieldsRead = true;
        try {
            BackupRecordFile::fields(path, {"a"});
        } catch (const KivelError&) {
            fieldsRead = false;
        }
        EXPECT_EQ(fieldsRead, readable);
        const QString local = root() + "/local.json";
        writeFile(local, "{\"b\":1}");
        EXPECT_EQ(BackupRecordFile::mergeObjectFiles(local, path, local), readable);
        if (!readable) {
            EXPECT_TRUE(BackupRecordFile::refusalOf(path, "deep.json").contains(QString::number(limit)));
        }
    }
}

// Two lists merge element by element in a stream as mergeById merges them parsed: the same
// elements in the same places, whatever ids repeat, whatever their kinds.
TEST(BackupRecordFile, ListsMergeInAStreamAsTheyMergeParsed)
{
    const char* const ids[] = {"1", "2", "\"1\"", "1.0", "-0", "0", "null", "{\"a\":1}", "{\"a\":1.0}", "[1,\"x\"]", "true", "\"e\\u0031\""};
    QRandomGenerator gen(7);
    auto element = [&](int n) -> QByteArray {
        switch (gen.bounded(5)) {
        case 0: return "7";
        case 1: return "{\"v\":" + QByteArray::number(n) + "}";
        case 2: return "{\"v\":" + QByteArray::number(n) + ",\"id\":" + ids[gen.bounded(int(std::size(ids)))] + ",\"id\":" + ids[gen.bounded(int(std::size(ids)))] + "}";
        default: return "{ \"id\" : " + QByteArray(ids[gen.bounded(int(std::size(ids)))]) + ", \"v\":" + QByteArray::number(n) + "}";
        }
    };
    for (int round = 0; round < 120; ++round) {
        QByteArray local = "[", backup = " [";
        int n = 0;
        for (int i = 0, count = int(gen.bounded(8)); i < count; ++i) local += (i ? "," : "") + element(n++);
        for (int i = 0, count = int(gen.bounded(8)); i < count; ++i) backup += (i ? " , " : "") + element(n++);
        local += "]";
        backup += "]\n";
        SCOPED_TRACE((local + " + " + backup).toStdString());
        const QString l = root() + "/l.json", b = root() + "/b.json", out = root() + "/out.json";
        writeFile(l, local);
        writeFile(b, backup);
        const Json expected = BackupMerge::mergeById(Json::parse(local.toStdString()), Json::parse(backup.toStdString()));
        ASSERT_TRUE(BackupRecordFile::writeMergedArrays(l, {0, local.size()}, b, {0, backup.size()}, "[", "]", out));
        EXPECT_EQ(readJsonFile(out), expected);
        // The backup's elements alone.
        ASSERT_TRUE(BackupRecordFile::writeMergedArrays(QString(), {}, b, {0, backup.size()}, "{\"x\":[", "]}", out));
        EXPECT_EQ(readJsonFile(out), Json({{"x", BackupMerge::mergeById(Json::array(), Json::parse(backup.toStdString()))}}));
    }
    // A range that holds no list writes nothing.
    writeFile(root() + "/b.json", "{\"id\":1}");
    EXPECT_FALSE(BackupRecordFile::writeMergedArrays(QString(), {}, root() + "/b.json", {0, 8}, "[", "]", root() + "/none.json"));
    EXPECT_FALSE(QFileInfo::exists(root() + "/none.json"));
}

// A backup element of an id takes the place of the first element of that id; the local ones
// keep their order, new ones follow in the backup's order.
TEST(BackupMerge, ElementsMergeById)
{
    struct Case {
        const char* what;
        const char* local;
        const char* backup;
        const char* merged;
    };
    const Case cases[] = {
        {"replaced in place, new after", R"([{"id":1,"v":"a"},{"id":2,"v":"b"}])", R"([{"id":2,"v":"b'"},{"id":3,"v":"c"}])",
         R"([{"id":1,"v":"a"},{"id":2,"v":"b'"},{"id":3,"v":"c"}])"},
        {"number and text ids differ", R"([{"id":5}])", R"([{"id":"5","v":1}])", R"([{"id":5},{"id":"5","v":1}])"},
        {"equal numbers are one id", R"([{"id":5,"v":0},{"id":6}])", R"([{"id":5.0,"v":1}])", R"([{"id":5.0,"v":1},{"id":6}])"},
        {"the first of a local id", R"([{"id":1,"v":0},{"id":1,"v":1}])", R"([{"id":1,"v":2},{"id":1,"v":3}])",
         R"([{"id":1,"v":3},{"id":1,"v":1}])"},
        {"an id twice in the backup", R"([])", R"([{"id":1,"v":2},{"x":0},{"id":1,"v":3}])", R"([{"id":1,"v":3},{"x":0}])"},
        {"no id, not an object", R"([7,{"v":1}])", R"([7,{"v":1},null])", R"([7,{"v":1},7,{"v":1},null])"},
        {"local is no list", R"({"id":1})", R"([{"id":1}])", R"([{"id":1}])"},
        {"backup is no list", R"([{"id":1}])", R"({"id":2})", R"([{"id":1}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Json merged = BackupMerge::mergeById(Json::parse(c.local), Json::parse(c.backup));
        EXPECT_EQ(merged, Json::parse(c.merged)) << merged.dump();
    }
}

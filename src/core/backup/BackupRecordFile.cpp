#include "core/backup/BackupRecordFile.h"

#include "core/common/JsonInput.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <atomic>
#include <map>
#include <set>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<qint64> budgetForTests{0};

QString refusal() { return tx("The backup archive was refused", "备份文件被拒绝") + QStringLiteral(": "); }

QString megabytes(qint64 bytes) { return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB"); }

// A file's bytes, mapped rather than read: the page cache holds them, not the heap.
class MappedFile {
public:
    explicit MappedFile(const QString& path) : f_(path)
    {
        if (!f_.open(QIODevice::ReadOnly)) throw KivelError(path + QStringLiteral(": ") + f_.errorString());
        if (f_.size() == 0) return;
        data_ = reinterpret_cast<const char*>(f_.map(0, f_.size()));
        if (!data_) throw KivelError(path + QStringLiteral(": ") + f_.errorString());
        size_ = f_.size();
    }
    std::string_view view() const { return data_ ? std::string_view(data_, size_t(size_)) : std::string_view(); }

private:
    QFile f_;
    const char* data_ = nullptr;
    qint64 size_ = 0;
};

// What nlohmann's tree costs on this platform: a value is 16 bytes; a string, an object and an
// array are a heap block of their own besides; a string past the short-string buffer holds its
// bytes in another; an object member is a key and a value side by side; vectors grow by
// doubling, so their slots are counted twice. Every heap block is counted with the
// allocator's overhead.
constexpr qint64 kValue = 16, kBlock = 16, kStringObject = 32, kVector = 24, kMember = 48;
qint64 stringCost(size_t n) { return kStringObject + kBlock + (n > 15 ? qint64(n) + 1 + kBlock : 0); }

class ShapeSax : public nlohmann::json_sax<Json> {
public:
    BackupRecordFile::Shape shape;
    int depth = 0;
    bool tooDeep = false;

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool string(string_t& s) override
    {
        top(false, false);
        shape.parsedBytes += slot() + stringCost(s.size());
        return true;
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(true); }
    bool key(string_t& k) override
    {
        // The member's own slot holds its value: the key's string is what the member adds.
        shape.parsedBytes += kMember * 2 - kValue + (k.size() > 15 ? qint64(k.size()) + 1 + kBlock : 0);
        pendingMember_ = true;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override
    {
        shape.error = QString::fromUtf8(e.what());
        return false;
    }

private:
    bool pendingMember_ = false;
    bool started_ = false;
    std::vector<bool> inArray_;

    void top(bool object, bool array)
    {
        if (started_) return;
        started_ = true;
        shape.object = object;
        shape.array = array;
    }
    // The slot a value takes: inside an object its member counted it already; in an array a
    // doubled slot of the vector.
    qint64 slot()
    {
        if (pendingMember_) {
            pendingMember_ = false;
            return 0;
        }
        return !inArray_.empty() && inArray_.back() ? 2 * kValue : kValue;
    }
    bool scalar()
    {
        top(false, false);
        shape.parsedBytes += slot();
        return true;
    }
    bool open(bool object)
    {
        top(object, !object);
        shape.parsedBytes += slot() + kVector + 2 * kBlock;
        inArray_.push_back(!object);
        if (++depth > JsonInput::kMaxDepth) {
            tooDeep = true;
            shape.error = tx("nesting deeper than %1 levels", "嵌套超过 %1 层").arg(JsonInput::kMaxDepth);
            return false;
        }
        return true;
    }
    bool close()
    {
        --depth;
        inArray_.pop_back();
        return true;
    }
};

BackupRecordFile::Shape shapeOfText(std::string_view text)
{
    ShapeSax sax;
    const bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
    BackupRecordFile::Shape s = sax.shape;
    s.json = ok;
    if (!ok) {
        s.object = s.array = false;
        if (s.error.isEmpty()) s.error = tx("not JSON", "不是 JSON");
    }
    return s;
}

QString refusalOfText(std::string_view text, const QString& name)
{
    const BackupRecordFile::Shape s = shapeOfText(text);
    if (!s.json) return tx("%1 is not JSON (%2)", "%1 不是 JSON（%2）").arg(name, s.error);
    const qint64 budget = BackupRecordFile::memoryBudget();
    if (s.parsedBytes > budget)
        return tx("%1 would take %2 of memory to read, more than the %3 a record may take",
                  "读取 %1 需要 %2 内存，超过记录允许的 %3")
            .arg(name, megabytes(s.parsedBytes), megabytes(budget));
    return QString();
}

Json parseText(std::string_view text, const QString& name)
{
    const QString why = refusalOfText(text, name);
    if (!why.isEmpty()) throw KivelError(refusal() + why);
    // Depth and syntax were checked by the pass above.
    return Json::parse(text.begin(), text.end());
}

// Collects the values at a few paths of an object record.
class FieldsSax : public nlohmann::json_sax<Json> {
public:
    explicit FieldsSax(const QStringList& paths)
    {
        for (const QString& p : paths) wanted_.insert(ss(p));
    }
    Json out = Json::object();

    bool null() override { return scalar(Json()); }
    bool boolean(bool b) override { return scalar(Json(b)); }
    bool number_integer(number_integer_t n) override { return scalar(Json(n)); }
    bool number_unsigned(number_unsigned_t n) override { return scalar(Json(n)); }
    bool number_float(number_float_t d, const string_t&) override { return scalar(Json(d)); }
    bool string(string_t& s) override
    {
        // A long string is counted in an array and left out elsewhere: it is never copied.
        if (s.size() > kLongest && (stack_.empty() || !stack_.back().array)) return true;
        return scalar(s.size() > kLongest ? Json() : Json(std::move(s)));
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(false); }
    bool key(string_t& k) override
    {
        if (stack_.size() <= 2) path_[stack_.size() - 1] = k;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override
    {
        error = QString::fromUtf8(e.what());
        return false;
    }
    QString error;

private:
    static constexpr size_t kLongest = 64 * 1024;
    struct Level {
        bool array = false;
        std::string countedPath; // an array at a wanted path: its elements are counted there
        qint64 count = 0;
    };
    std::set<std::string> wanted_;
    std::vector<Level> stack_;
    std::string path_[2];
    bool topIsObject_ = false;

    // The path of a value at the current place ("" when it is deeper than two keys or in an array).
    std::string here() const
    {
        if (stack_.empty() || stack_.back().array || stack_.size() > 2) return {};
        for (const Level& l : stack_)
            if (l.array) return {};
        return stack_.size() == 1 ? path_[0] : path_[0] + "/" + path_[1];
    }
    bool scalar(Json v)
    {
        if (!stack_.empty() && stack_.back().array) {
            ++stack_.back().count;
            return true;
        }
        const std::string p = here();
        if (!p.empty() && wanted_.count(p)) out[p] = std::move(v);
        return true;
    }
    bool open(bool array)
    {
        if (stack_.empty()) topIsObject_ = !array;
        else if (stack_.back().array) ++stack_.back().count;
        if (stack_.size() >= size_t(JsonInput::kMaxDepth)) {
            error = tx("nesting deeper than %1 levels", "嵌套超过 %1 层").arg(JsonInput::kMaxDepth);
            return false;
        }
        Level l;
        l.array = array;
        if (array) {
            const std::string p = here();
            if (!p.empty() && wanted_.count(p)) l.countedPath = p;
        }
        stack_.push_back(std::move(l));
        return true;
    }
    bool close()
    {
        const Level l = stack_.back();
        stack_.pop_back();
        if (!l.countedPath.empty()) out[l.countedPath] = l.count;
        if (stack_.empty() && !topIsObject_) out = Json::object();
        return true;
    }
};

// The members of a top-level object, as byte ranges of the text: the key as written (quotes
// included) and its value.
struct Member {
    std::string key; // decoded
    size_t keyBegin = 0, keyEnd = 0, valueBegin = 0, valueEnd = 0;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The text is valid JSON (checked before): the scan only finds where things end.
size_t skipBlank(std::string_view t, size_t i)
{
    while (i < t.size() && isBlank(t[i])) ++i;
    return i;
}
size_t skipString(std::string_view t, size_t i)
{
    for (++i; i < t.size() && t[i] != '"'; ++i)
        if (t[i] == '\\') ++i;
    return i + 1;
}
size_t skipValue(std::string_view t, size_t i)
{
    if (i >= t.size()) return i;
    if (t[i] == '"') return skipString(t, i);
    if (t[i] == '{' || t[i] == '[') {
        int depth = 0;
        while (i < t.size()) {
            const char c = t[i];
            if (c == '"') {
                i = skipString(t, i);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            else if ((c == '}' || c == ']') && --depth == 0) return i + 1;
            ++i;
        }
        return i;
    }
    while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && !isBlank(t[i])) ++i;
    return i;
}

// The members in order, a key written twice standing at its first place with its last value
// (as the parser takes it). False past `maxMembers`.
bool topMembers(std::string_view t, std::vector<Member>& out, size_t maxMembers)
{
    size_t i = skipBlank(t, 0);
    if (i >= t.size() || t[i] != '{') return false;
    std::map<std::string, size_t> at;
    i = skipBlank(t, i + 1);
    if (i < t.size() && t[i] == '}') return true;
    while (i < t.size()) {
        Member m;
        m.keyBegin = i;
        m.keyEnd = skipString(t, i);
        m.key = Json::parse(t.substr(m.keyBegin, m.keyEnd - m.keyBegin)).get<std::string>();
        i = skipBlank(t, m.keyEnd);
        i = skipBlank(t, i + 1); // ':'
        m.valueBegin = i;
        m.valueEnd = skipValue(t, i);
        auto it = at.find(m.key);
        if (it != at.end()) {
            out[it->second].valueBegin = m.valueBegin;
            out[it->second].valueEnd = m.valueEnd;
        } else {
            if (out.size() >= maxMembers) return false;
            at.emplace(m.key, out.size());
            out.push_back(std::move(m));
        }
        i = skipBlank(t, m.valueEnd);
        if (i >= t.size() || t[i] == '}') return true;
        i = skipBlank(t, i + 1); // ','
    }
    return false;
}

} // namespace

namespace BackupRecordFile {

qint64 memoryBudget()
{
    if (const qint64 b = budgetForTests.load()) return b;
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    const qint64 physical = pages > 0 && pageSize > 0 ? qint64(pages) * qint64(pageSize) : 4LL << 30;
    return std::clamp<qint64>(physical / 16, 256LL << 20, 1LL << 30);
}

void setMemoryBudgetForTests(qint64 bytes) { budgetForTests = std::max<qint64>(0, bytes); }

Shape shapeOf(const QString& path)
{
    const MappedFile f(path);
    return shapeOfText(f.view());
}

Shape shapeOf(const QByteArray& bytes) { return shapeOfText(std::string_view(bytes.constData(), size_t(bytes.size()))); }

QString refusalOf(const QString& path, const QString& name)
{
    try {
        const MappedFile f(path);
        return refusalOfText(f.view(), name);
    } catch (const KivelError& e) {
        return e.message();
    }
}

Json read(const QString& path)
{
    const MappedFile f(path);
    return parseText(f.view(), QFileInfo(path).fileName());
}

Json parse(const QByteArray& bytes, const QString& name)
{
    return parseText(std::string_view(bytes.constData(), size_t(bytes.size())), name);
}

Json readOrNull(const QString& path)
{
    try {
        return read(path);
    } catch (const std::exception&) {
        return Json();
    }
}

Json fields(const QString& path, const QStringList& paths)
{
    const MappedFile f(path);
    const std::string_view text = f.view();
    FieldsSax sax(paths);
    if (!Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true))
        throw KivelError(tx("%1 is not JSON (%2)", "%1 不是 JSON（%2）").arg(QFileInfo(path).fileName(), sax.error));
    return sax.out;
}

bool mergeObjectFiles(const QString& local, const QString& backup, const QString& target)
{
    const MappedFile localFile(local), backupFile(backup);
    const std::string_view l = localFile.view(), b = backupFile.view();
    // Both whole JSON objects: the scan below trusts the syntax.
    const Shape ls = shapeOfText(l);
    if (!ls.object) return false;
    // The same bytes merge into themselves: the file stays as it is, unwritten.
    if (l == b) return true;
    if (!shapeOfText(b).object) return false;
    // A record the application writes has some tens of keys; one of millions is no record of
    // ours, and its list of ranges would cost more than the file.
    constexpr size_t kMaxMembers = 1 << 16;
    std::vector<Member> lm, bm;
    if (!topMembers(l, lm, kMaxMembers) || !topMembers(b, bm, kMaxMembers)) return false;
    std::map<std::string, size_t> inBackup;
    for (size_t k = 0; k < bm.size(); ++k) inBackup.emplace(bm[k].key, k);

    QTemporaryFile out(target + QStringLiteral(".kivel-copy-") + QString::number(QCoreApplication::applicationPid()) + QStringLiteral("-XXXXXX"));
    if (!out.open()) throw KivelError(tx("Cannot write file: ", "无法写入文件: ") + target);
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    bool ok = true;
    auto put = [&](std::string_view text, size_t from, size_t to) {
        if (ok && to > from) ok = out.write(text.data() + from, qint64(to - from)) == qint64(to - from);
    };
    put("{", 0, 1);
    bool first = true;
    auto member = [&](std::string_view keyText, const Member& k, std::string_view valueText, const Member& v) {
        if (!first) put(",", 0, 1);
        first = false;
        put(keyText, k.keyBegin, k.keyEnd);
        put(":", 0, 1);
        put(valueText, v.valueBegin, v.valueEnd);
    };
    for (const Member& m : lm) {
        auto it = inBackup.find(m.key);
        if (it != inBackup.end()) member(l, m, b, bm[it->second]);
        else member(l, m, l, m);
    }
    std::map<std::string, bool> inLocal;
    for (const Member& m : lm) inLocal.emplace(m.key, true);
    for (const Member& m : bm)
        if (!inLocal.count(m.key)) member(b, m, b, m);
    put("}", 0, 1);
    ok = ok && out.flush() && ::fsync(out.handle()) == 0;
    if (!ok || ::rename(QFile::encodeName(out.fileName()).constData(), QFile::encodeName(target).constData()) != 0)
        throw KivelError(tx("Cannot write file: ", "无法写入文件: ") + target);
    out.setAutoRemove(false);
    return true;
}

} // namespace BackupRecordFile

#include "core/backup/BackupRecordFile.h"

#include "core/backup/BackupMerge.h"
#include "core/backup/JsonScanner.h"
#include "core/common/JsonInput.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <set>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<qint64> budgetForTests{0};

QString refusal() { return tx("The backup archive was refused", "备份文件被拒绝") + QStringLiteral(": "); }

QString megabytes(qint64 bytes) { return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB"); }

QString notJson(const QString& name, const QString& why) { return tx("%1 is not JSON (%2)", "%1 不是 JSON（%2）").arg(name, why); }

// Bytes held in memory, read as a source.
class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::string_view text) : text_(text) {}
    qint64 read(char* into, qint64 max) override
    {
        const size_t n = std::min(size_t(max), text_.size() - at_);
        std::memcpy(into, text_.data() + at_, n);
        at_ += n;
        return qint64(n);
    }

private:
    std::string_view text_;
    size_t at_ = 0;
};

// What nlohmann's tree costs on this platform: a value is 16 bytes; a string, an object and an
// array are a heap block of their own besides; a string past the short-string buffer holds its
// bytes in another; an object member is a key and a value side by side; vectors grow by
// doubling, so their slots are counted twice. Every heap block is counted with the
// allocator's overhead, and a large one (which the allocator maps) with the page it is
// rounded up to.
constexpr qint64 kValue = 16, kBlock = 16, kStringObject = 32, kVector = 24, kMember = 48;
constexpr qint64 kMappedBlock = 128 * 1024, kPage = 4096;
qint64 blockCost(qint64 n) { return n + kBlock + (n >= kMappedBlock ? kPage : 0); }
qint64 stringCost(qint64 n) { return kStringObject + kBlock + (n > 15 ? blockCost(n + 1) : 0); }

class ShapeHandler : public JsonScanner::Handler {
public:
    BackupRecordFile::Shape shape;
    // On the way to the tree the parser holds, for the longest text it read (a string, a key, a
    // number), the decoded text and the text as written, each grown by doubling; and while a
    // list grows, its old slots beside the new ones.
    qint64 transient() const { return 4 * longest_ + growing_; }

    bool open(bool object, qint64, int) override
    {
        top(object, !object);
        shape.treeBytes += slot() + kVector + 2 * kBlock;
        inArray_.push_back(!object);
        return true;
    }
    bool close(bool object, qint64, int, qint64 count) override
    {
        inArray_.pop_back();
        if (object) shape.widestObject = std::max(shape.widestObject, count);
        const qint64 held = count * (object ? kMember : kValue);
        if (2 * held >= kMappedBlock) shape.treeBytes += kPage;
        growing_ = std::max(growing_, held + (held >= kMappedBlock ? kPage : 0));
        return true;
    }
    bool key(const JsonScanner::Scalar& k, int) override
    {
        // The member holds its value: the value takes no slot of its own.
        shape.treeBytes += kMember * 2 + (k.length > 15 ? blockCost(k.length + 1) : 0);
        longest_ = std::max(longest_, k.end - k.begin);
        pendingMember_ = true;
        return true;
    }
    bool value(const JsonScanner::Scalar& v, int) override
    {
        top(false, false);
        shape.treeBytes += slot() + (v.kind == JsonScanner::Kind::String ? stringCost(v.length) : 0);
        longest_ = std::max(longest_, v.end - v.begin);
        return true;
    }

private:
    bool pendingMember_ = false;
    bool started_ = false;
    qint64 longest_ = 0, growing_ = 0;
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
};

BackupRecordFile::Shape shapeOfSource(ByteSource& source)
{
    ShapeHandler h;
    JsonScanner scanner(source);
    const bool ok = scanner.scan(h);
    BackupRecordFile::Shape s = h.shape;
    s.json = ok;
    s.parsedBytes = s.treeBytes + h.transient();
    if (!ok) {
        s.object = s.array = false;
        s.error = scanner.error();
        if (s.error.isEmpty()) s.error = tx("not JSON", "不是 JSON");
    }
    return s;
}

QString refusalOfShape(const BackupRecordFile::Shape& s, const QString& name)
{
    if (!s.json) return notJson(name, s.error);
    if (s.widestObject > BackupRecordFile::kMaxMembers)
        return tx("%1 holds an object of %2 members, more than the %3 a record may have", "%1 中有一个对象含 %2 个成员，超过记录允许的 %3 个")
            .arg(name)
            .arg(s.widestObject)
            .arg(BackupRecordFile::kMaxMembers);
    const qint64 budget = BackupRecordFile::memoryBudget();
    if (s.parsedBytes > budget)
        return tx("%1 would take %2 of memory to read, more than the %3 a record may take",
                  "读取 %1 需要 %2 内存，超过记录允许的 %3")
            .arg(name, megabytes(s.parsedBytes), megabytes(budget));
    return QString();
}

// A source read a buffer at a time, as the input iterator the parser takes: the parse holds
// the buffer, not the text.
class SourceReader {
public:
    explicit SourceReader(ByteSource& source) : source_(source), buffer_(256 * 1024) {}
    bool fill()
    {
        if (at_ < size_) return true;
        at_ = 0;
        size_ = size_t(std::max<qint64>(0, source_.read(buffer_.data(), qint64(buffer_.size()))));
        return size_ > 0;
    }
    const char& current() const { return buffer_[at_]; }
    void advance() { ++at_; }

private:
    ByteSource& source_;
    std::vector<char> buffer_;
    size_t at_ = 0, size_ = 0;
};

class SourceIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;
    SourceIterator() = default; // the end
    explicit SourceIterator(SourceReader* reader) : reader_(reader && reader->fill() ? reader : nullptr) {}
    reference operator*() const { return reader_->current(); }
    SourceIterator& operator++()
    {
        reader_->advance();
        if (!reader_->fill()) reader_ = nullptr;
        return *this;
    }
    bool operator==(const SourceIterator& o) const { return reader_ == o.reader_; }
    bool operator!=(const SourceIterator& o) const { return reader_ != o.reader_; }

private:
    SourceReader* reader_ = nullptr;
};

// The scan of `name` from `scan`, then its parse from `parse` (the same text read again).
Json parseChecked(ByteSource& scan, ByteSource& parse, const QString& name)
{
    const QString why = refusalOfShape(shapeOfSource(scan), name);
    if (!why.isEmpty()) throw KivelError(refusal() + why);
    // Depth, width and syntax were checked by the pass above.
    SourceReader reader(parse);
    return Json::parse(SourceIterator(&reader), SourceIterator());
}

Json scalarJson(const JsonScanner::Scalar& v)
{
    switch (v.kind) {
    case JsonScanner::Kind::Null: return Json();
    case JsonScanner::Kind::Boolean: return Json(v.text == "true");
    case JsonScanner::Kind::Number: return Json::parse(v.text); // a short token: its type as the parser gives it
    case JsonScanner::Kind::String: return Json(v.text);
    }
    return Json();
}

// Collects the values at a few paths of an object record.
class FieldsHandler : public JsonScanner::Handler {
public:
    explicit FieldsHandler(const QStringList& paths)
    {
        for (const QString& p : paths) wanted_.insert(ss(p));
    }
    Json out = Json::object();

    bool open(bool object, qint64, int) override
    {
        if (stack_.empty()) topIsObject_ = object;
        Level l;
        l.array = !object;
        if (!object) {
            const std::string p = here();
            if (!p.empty() && wanted_.count(p)) l.countedPath = p;
        }
        stack_.push_back(std::move(l));
        return true;
    }
    bool close(bool, qint64, int, qint64 count) override
    {
        const Level l = stack_.back();
        stack_.pop_back();
        if (!l.countedPath.empty()) out[l.countedPath] = count;
        if (stack_.empty() && !topIsObject_) out = Json::object();
        return true;
    }
    bool key(const JsonScanner::Scalar& k, int) override
    {
        if (stack_.size() <= 2) path_[stack_.size() - 1] = k.kept ? k.text : std::string();
        return true;
    }
    bool keepText(int) override
    {
        const std::string p = here();
        return !p.empty() && wanted_.count(p);
    }
    bool value(const JsonScanner::Scalar& v, int) override
    {
        // A long string is left out: it is never copied.
        if (!v.kept) return true;
        const std::string p = here();
        if (!p.empty() && wanted_.count(p)) out[p] = scalarJson(v);
        return true;
    }

private:
    struct Level {
        bool array = false;
        std::string countedPath; // an array at a wanted path: its elements are counted there
    };
    std::set<std::string> wanted_;
    std::vector<Level> stack_;
    std::string path_[2];
    bool topIsObject_ = false;

    // The path of a value at the current place ("" when it is deeper than two keys or in an array).
    std::string here() const
    {
        if (stack_.empty() || stack_.size() > 2) return {};
        for (const Level& l : stack_)
            if (l.array) return {};
        return stack_.size() == 1 ? path_[0] : path_[0] + "/" + path_[1];
    }
};

Json fieldsOf(ByteSource& source, const QStringList& paths, const QString& name)
{
    FieldsHandler h(paths);
    JsonScanner scanner(source);
    if (!scanner.scan(h)) throw KivelError(notJson(name, scanner.error()));
    return h.out;
}

// The members of a top-level object, as byte ranges of the text: the key as written (quotes
// included) and its value.
struct Member {
    std::string key; // decoded
    qint64 keyBegin = 0, keyEnd = 0, valueBegin = 0, valueEnd = 0;
};

// The members in order, a key written twice standing at its first place with its last value
// (as the parser takes it). Stops (not a record to merge) past `maxMembers` or when the keys
// would take more memory than a record's keys do.
class MembersHandler : public JsonScanner::Handler {
public:
    explicit MembersHandler(size_t maxMembers) : maxMembers_(maxMembers) {}
    std::vector<Member> members;
    bool object = false;

    bool open(bool isObject, qint64 at, int depth) override
    {
        if (depth == 0) object = isObject;
        if (depth == 1) current_.valueBegin = at;
        return object;
    }
    bool close(bool, qint64 end, int depth, qint64) override
    {
        if (depth == 1) {
            current_.valueEnd = end;
            return add();
        }
        return true;
    }
    bool key(const JsonScanner::Scalar& k, int depth) override
    {
        if (depth != 1) return true;
        keyBytes_ += k.length;
        if (!k.kept || keyBytes_ > kMaxKeyBytes) return false;
        current_.key = k.text;
        current_.keyBegin = k.begin;
        current_.keyEnd = k.end;
        return true;
    }
    bool value(const JsonScanner::Scalar& v, int depth) override
    {
        if (depth == 0) return false; // a scalar is no object
        if (depth != 1) return true;
        current_.valueBegin = v.begin;
        current_.valueEnd = v.end;
        return add();
    }

private:
    static constexpr qint64 kMaxKeyBytes = 16 << 20;
    size_t maxMembers_;
    qint64 keyBytes_ = 0;
    Member current_;
    std::map<std::string, size_t> at_;

    bool add()
    {
        auto it = at_.find(current_.key);
        if (it != at_.end()) {
            members[it->second].valueBegin = current_.valueBegin;
            members[it->second].valueEnd = current_.valueEnd;
            return true;
        }
        if (members.size() >= maxMembers_) return false;
        at_.emplace(current_.key, members.size());
        members.push_back(current_);
        return true;
    }
};

// The members of the object record at `path`; false when it is not a JSON object (or not one
// to merge).
bool membersOf(const QString& path, std::vector<Member>& out)
{
    FileSource source(path);
    MembersHandler h(static_cast<size_t>(BackupRecordFile::kMaxMembers));
    JsonScanner scanner(source);
    if (!scanner.scan(h) || !h.object) return false;
    out = std::move(h.members);
    return true;
}

bool sameBytes(const QString& a, const QString& b)
{
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !fb.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || fa.size() != fb.size())
        return false;
    std::vector<char> x(1 << 20), y(1 << 20);
    for (;;) {
        const qint64 n = fa.read(x.data(), qint64(x.size())), m = fb.read(y.data(), qint64(y.size()));
        if (n != m || n < 0) return false;
        if (n == 0) return true;
        if (std::memcmp(x.data(), y.data(), size_t(n)) != 0) return false;
    }
}

// Byte ranges of a file copied into another, read through a window of the file: ranges that
// follow each other (the elements of a list) cost one read a megabyte, not one each.
class RangeCopy {
public:
    explicit RangeCopy(const QString& path) : f_(path), buffer_(1 << 20)
    {
        if (!f_.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) throw KivelError(path + QStringLiteral(": ") + f_.errorString());
    }
    bool copy(qint64 from, qint64 to, QIODevice& out)
    {
        while (from < to) {
            if (from < start_ || from >= start_ + held_) {
                if (!f_.seek(from)) return false;
                const qint64 n = f_.read(buffer_.data(), qint64(buffer_.size()));
                if (n <= 0) return false;
                start_ = from;
                held_ = n;
            }
            const qint64 n = std::min(to, start_ + held_) - from;
            if (out.write(buffer_.data() + (from - start_), n) != n) return false;
            from += n;
        }
        return true;
    }

private:
    QFile f_;
    std::vector<char> buffer_;
    qint64 start_ = 0, held_ = 0; // the window of the file in buffer_
};

// A file's bytes from one offset to another, as a source.
class RangeSource : public ByteSource {
public:
    RangeSource(const QString& path, BackupRecordFile::Range range) : f_(path), left_(range.end - range.begin)
    {
        if (!f_.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !f_.seek(range.begin))
            throw KivelError(path + QStringLiteral(": ") + f_.errorString());
    }
    qint64 read(char* into, qint64 max) override
    {
        if (left_ <= 0) return 0;
        const qint64 n = f_.read(into, std::min(max, left_));
        if (n < 0) throw KivelError(f_.fileName() + QStringLiteral(": ") + f_.errorString());
        left_ -= n;
        return n;
    }

private:
    QFile f_;
    qint64 left_;
};

// A temporary beside the file it is to replace, renamed over it once whole and on the disk.
class Replacement {
public:
    explicit Replacement(const QString& target)
        : target_(target), out_(target + QStringLiteral(".kivel-copy-") + QString::number(QCoreApplication::applicationPid()) + QStringLiteral("-XXXXXX"))
    {
        if (!out_.open()) throw KivelError(tx("Cannot write file: ", "无法写入文件: ") + target);
        out_.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    QIODevice& device() { return out_; }
    void write(const QByteArray& bytes)
    {
        if (ok_) ok_ = out_.write(bytes) == bytes.size();
    }
    void fail() { ok_ = false; }
    void commit()
    {
        ok_ = ok_ && out_.flush();
        // A merge that brings nothing new leaves the record it would replace unwritten.
        if (ok_ && !QFileInfo(target_).isSymLink() && QFileInfo(target_).isFile() && sameBytes(out_.fileName(), target_)) return;
        ok_ = ok_ && ::fsync(out_.handle()) == 0;
        if (!ok_ || ::rename(QFile::encodeName(out_.fileName()).constData(), QFile::encodeName(target_).constData()) != 0)
            throw KivelError(tx("Cannot write file: ", "无法写入文件: ") + target_);
        out_.setAutoRemove(false);
    }

private:
    QString target_;
    QTemporaryFile out_;
    bool ok_ = true;
};

// The elements of an array read from a range, each with where it lies and, for an object
// with an id, the id's key (BackupMerge::idKey). An id of a container longer than a record's
// ids are is no key: its element counts as one without an id.
class ElementsHandler : public JsonScanner::Handler {
public:
    using Element = std::function<void(qint64 begin, qint64 end, const std::optional<std::string>& key)>;
    ElementsHandler(const QString& path, qint64 base, Element element) : path_(path), base_(base), element_(std::move(element)) {}
    bool array = false;

    bool open(bool object, qint64 at, int depth) override
    {
        if (depth == 0) return array = !object;
        if (depth == 1) {
            begin_ = at;
            isObject_ = object;
            key_.reset();
            idOpen_ = -1;
        } else if (depth == 2 && pendingId_) {
            pendingId_ = false;
            key_.reset();
            idOpen_ = at;
        }
        return true;
    }
    bool close(bool, qint64 end, int depth, qint64) override
    {
        if (depth == 2 && idOpen_ >= 0) {
            key_ = containerKey(idOpen_, end);
            idOpen_ = -1;
        }
        if (depth == 1) element_(base_ + begin_, base_ + end, isObject_ ? key_ : std::nullopt);
        return true;
    }
    bool key(const JsonScanner::Scalar& k, int depth) override
    {
        if (depth == 2 && isObject_) pendingId_ = k.kept && k.text == "id";
        return true;
    }
    bool keepText(int depth) override { return depth == 2 && pendingId_; }
    bool value(const JsonScanner::Scalar& v, int depth) override
    {
        if (depth == 1) element_(base_ + v.begin, base_ + v.end, std::nullopt);
        if (depth == 2 && pendingId_) {
            pendingId_ = false;
            idOpen_ = -1;
            key_ = v.kept ? std::optional<std::string>(BackupMerge::idKey(scalarJson(v))) : std::nullopt;
        }
        return true;
    }

private:
    QString path_;
    qint64 base_;
    Element element_;
    qint64 begin_ = 0, idOpen_ = -1;
    bool isObject_ = false, pendingId_ = false;
    std::optional<std::string> key_;

    std::optional<std::string> containerKey(qint64 from, qint64 to) const
    {
        if (to - from > JsonScanner::kKeptText) return std::nullopt;
        const QByteArray text = BackupRecordFile::textAt(path_, {base_ + from, base_ + to});
        return BackupMerge::idKey(Json::parse(text.constBegin(), text.constEnd()));
    }
};

// Every element of the array at `range`; false when it holds no array.
bool forEachElement(const QString& path, BackupRecordFile::Range range, const ElementsHandler::Element& element)
{
    RangeSource source(path, range);
    ElementsHandler h(path, range.begin, element);
    JsonScanner scanner(source);
    return scanner.scan(h) && h.array;
}

// What a merge holds for each id of the backup's elements besides the key: a node of the
// table with the element's place, and its bucket.
constexpr qint64 kIdEntryBytes = 96;

// What the restore of an event book holds: its fields but the events, parsed, and the ids of
// its events. The fields go through the cost of a parse; the events only through their ids.
class EventBookHandler : public JsonScanner::Handler {
public:
    ShapeHandler fields;
    qint64 idBytes = 0;
    bool object = false;

    bool open(bool isObject, qint64 at, int depth) override
    {
        if (depth == 0) object = isObject;
        if (depth == 1 && eventsNext_) {
            inEvents_ = true;
            eventsNext_ = false;
        }
        if (inEvents_) {
            if (depth == 2) {
                elementIsObject_ = isObject;
                idNext_ = false;
            } else if (depth == 3 && idNext_) {
                idOpen_ = at;
                idNext_ = false;
            }
            return true;
        }
        return fields.open(isObject, at, depth);
    }
    bool close(bool isObject, qint64 end, int depth, qint64 count) override
    {
        if (inEvents_) {
            if (depth == 3 && idOpen_ >= 0) {
                idBytes += end - idOpen_ + kIdEntryBytes;
                idOpen_ = -1;
            }
            if (depth == 1) inEvents_ = false;
            return true;
        }
        return fields.close(isObject, end, depth, count);
    }
    bool key(const JsonScanner::Scalar& k, int depth) override
    {
        if (inEvents_) {
            if (depth == 3 && elementIsObject_ && k.kept && k.text == "id") idNext_ = true;
            return true;
        }
        if (depth == 1 && k.kept && k.text == "events") {
            eventsNext_ = true;
            return true;
        }
        return fields.key(k, depth);
    }
    bool value(const JsonScanner::Scalar& v, int depth) override
    {
        if (eventsNext_) {
            // A scalar in the place of the list: nothing to merge, nothing held.
            eventsNext_ = false;
            return true;
        }
        if (inEvents_) {
            if (depth == 3 && idNext_) {
                idBytes += v.length + kIdEntryBytes;
                idNext_ = false;
            }
            return true;
        }
        return fields.value(v, depth);
    }

private:
    bool eventsNext_ = false, inEvents_ = false, elementIsObject_ = false, idNext_ = false;
    qint64 idOpen_ = -1;
};

// Two handlers told of the same text.
class BothHandlers : public JsonScanner::Handler {
public:
    BothHandlers(JsonScanner::Handler& a, JsonScanner::Handler& b) : a_(a), b_(b) {}
    bool open(bool object, qint64 at, int depth) override { return both(a_.open(object, at, depth), b_.open(object, at, depth)); }
    bool close(bool object, qint64 end, int depth, qint64 count) override
    {
        return both(a_.close(object, end, depth, count), b_.close(object, end, depth, count));
    }
    bool key(const JsonScanner::Scalar& k, int depth) override { return both(a_.key(k, depth), b_.key(k, depth)); }
    bool value(const JsonScanner::Scalar& v, int depth) override { return both(a_.value(v, depth), b_.value(v, depth)); }
    bool keepText(int depth) override { return either(a_.keepText(depth), b_.keepText(depth)); }

private:
    // Both handlers are always asked (each keeps its own state), then their answers joined.
    static bool both(bool a, bool b) { return a && b; }
    static bool either(bool a, bool b) { return a || b; }
    JsonScanner::Handler& a_;
    JsonScanner::Handler& b_;
};

QString bookRefusal(const EventBookHandler& h, const QString& name)
{
    if (!h.object) return tx("%1 is not an event book", "%1 不是事件书").arg(name);
    BackupRecordFile::Shape s = h.fields.shape;
    s.json = true;
    s.parsedBytes = s.treeBytes + h.fields.transient() + h.idBytes;
    return refusalOfShape(s, name);
}

QString eventBookRefusal(ByteSource& source, const QString& name)
{
    EventBookHandler h;
    JsonScanner scanner(source);
    if (!scanner.scan(h)) return notJson(name, scanner.error());
    return bookRefusal(h, name);
}

} // namespace

namespace BackupRecordFile {

qint64 memoryBudgetOf(qint64 physicalBytes) { return std::clamp<qint64>(physicalBytes / 16, 256LL << 20, 1LL << 30); }

qint64 memoryBudget()
{
    if (const qint64 b = budgetForTests.load()) return b;
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    return memoryBudgetOf(pages > 0 && pageSize > 0 ? qint64(pages) * qint64(pageSize) : 4LL << 30);
}

void setMemoryBudgetForTests(qint64 bytes) { budgetForTests = std::max<qint64>(0, bytes); }

Shape shapeOf(const QString& path)
{
    FileSource source(path);
    return shapeOfSource(source);
}

Shape shapeOf(const QByteArray& bytes)
{
    MemorySource source(std::string_view(bytes.constData(), size_t(bytes.size())));
    return shapeOfSource(source);
}

Shape shapeOf(ByteSource& source) { return shapeOfSource(source); }

QString refusalOf(const QString& path, const QString& name)
{
    try {
        FileSource source(path);
        return refusalOfShape(shapeOfSource(source), name);
    } catch (const KivelError& e) {
        return e.message();
    }
}

QString eventBookRefusalOf(const QString& path, const QString& name)
{
    try {
        FileSource source(path);
        return eventBookRefusal(source, name);
    } catch (const KivelError& e) {
        return e.message();
    }
}

QString eventBookRefusalOf(ByteSource& source, const QString& name) { return eventBookRefusal(source, name); }

qint64 listLength(ByteSource& source, const QString& name)
{
    struct Length : JsonScanner::Handler {
        qint64 length = -1;
        bool close(bool object, qint64, int depth, qint64 count) override
        {
            if (depth == 0 && !object) length = count;
            return true;
        }
    } h;
    JsonScanner scanner(source);
    if (!scanner.scan(h)) throw KivelError(notJson(name, scanner.error()));
    return h.length;
}

Json eventBookFields(ByteSource& source, const QStringList& paths, const QString& name, QString& refusal)
{
    FieldsHandler f(paths);
    EventBookHandler book;
    BothHandlers both(f, book);
    JsonScanner scanner(source);
    if (!scanner.scan(both)) throw KivelError(notJson(name, scanner.error()));
    refusal = bookRefusal(book, name);
    return f.out;
}

Json read(const QString& path)
{
    FileSource scan(path), parse(path);
    return parseChecked(scan, parse, QFileInfo(path).fileName());
}

Json parse(const QByteArray& bytes, const QString& name)
{
    const std::string_view text(bytes.constData(), size_t(bytes.size()));
    MemorySource scan(text), parse(text);
    return parseChecked(scan, parse, name);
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
    FileSource source(path);
    return fieldsOf(source, paths, QFileInfo(path).fileName());
}

Json fields(ByteSource& source, const QStringList& paths, const QString& name) { return fieldsOf(source, paths, name); }

bool memberRanges(const QString& path, std::vector<std::pair<std::string, Range>>& out)
{
    std::vector<Member> members;
    if (!membersOf(path, members)) return false;
    out.clear();
    for (Member& m : members) out.emplace_back(std::move(m.key), Range{m.valueBegin, m.valueEnd});
    return true;
}

QByteArray textAt(const QString& path, Range range)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(range.begin)) throw KivelError(path + QStringLiteral(": ") + f.errorString());
    const QByteArray text = f.read(range.end - range.begin);
    if (text.size() != range.end - range.begin) throw KivelError(path + QStringLiteral(": ") + f.errorString());
    return text;
}

bool writeMergedArrays(const QString& local, Range localArray, const QString& backup, Range backupArray, const QByteArray& head,
                       const QByteArray& tail, const QString& target)
{
    // The last element of each id the backup holds: it takes the place of the first element of
    // that id, local or its own.
    std::unordered_map<std::string, Range> lastOf;
    qint64 held = 0;
    const qint64 budget = memoryBudget();
    const bool backupIsArray = forEachElement(backup, backupArray, [&](qint64 begin, qint64 end, const std::optional<std::string>& key) {
        if (!key) return;
        auto [it, added] = lastOf.insert_or_assign(*key, Range{begin, end});
        if (!added) return;
        // A node of the table, the key and its bucket.
        held += qint64(it->first.size()) + 96;
        if (held > budget)
            throw KivelError(refusal() + tx("%1 holds more ids than %2 of memory can merge", "%1 中的 ID 过多，%2 内存无法合并")
                                             .arg(QFileInfo(backup).fileName(), megabytes(budget)));
    });
    if (!backupIsArray) return false;
    Replacement out(target);
    RangeCopy fromLocal(local.isEmpty() ? backup : local), fromBackup(backup);
    std::unordered_set<std::string> placed;
    bool first = true;
    auto put = [&](RangeCopy& from, Range r) {
        if (!first) out.write(QByteArrayLiteral(","));
        first = false;
        if (!from.copy(r.begin, r.end, out.device())) out.fail();
    };
    out.write(head);
    if (!local.isEmpty()) {
        const bool localIsArray = forEachElement(local, localArray, [&](qint64 begin, qint64 end, const std::optional<std::string>& key) {
            auto it = key ? lastOf.find(*key) : lastOf.end();
            if (it != lastOf.end() && placed.insert(*key).second) put(fromBackup, it->second);
            else put(fromLocal, {begin, end});
        });
        if (!localIsArray) return false;
    }
    forEachElement(backup, backupArray, [&](qint64 begin, qint64 end, const std::optional<std::string>& key) {
        if (!key) return put(fromBackup, {begin, end});
        if (placed.insert(*key).second) put(fromBackup, lastOf.at(*key));
    });
    out.write(tail);
    out.commit();
    return true;
}

bool mergeObjectFiles(const QString& local, const QString& backup, const QString& target)
{
    // Both whole JSON objects, read in a stream: a value of any size costs nothing to hold.
    std::vector<Member> lm, bm;
    if (!membersOf(local, lm)) return false;
    // The same bytes merge into themselves: the file stays as it is, unwritten.
    if (sameBytes(local, backup)) return true;
    if (!membersOf(backup, bm)) return false;
    std::map<std::string, size_t> inBackup;
    for (size_t k = 0; k < bm.size(); ++k) inBackup.emplace(bm[k].key, k);

    QTemporaryFile out(target + QStringLiteral(".kivel-copy-") + QString::number(QCoreApplication::applicationPid()) + QStringLiteral("-XXXXXX"));
    if (!out.open()) throw KivelError(tx("Cannot write file: ", "无法写入文件: ") + target);
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    RangeCopy l(local), b(backup);
    bool ok = out.write("{", 1) == 1;
    bool first = true;
    auto member = [&](RangeCopy& keyText, const Member& k, RangeCopy& valueText, const Member& v) {
        if (!first) ok = ok && out.write(",", 1) == 1;
        first = false;
        ok = ok && keyText.copy(k.keyBegin, k.keyEnd, out) && out.write(":", 1) == 1 && valueText.copy(v.valueBegin, v.valueEnd, out);
    };
    std::set<std::string> inLocal;
    for (const Member& m : lm) {
        inLocal.insert(m.key);
        auto it = inBackup.find(m.key);
        if (it != inBackup.end()) member(l, m, b, bm[it->second]);
        else member(l, m, l, m);
    }
    for (const Member& m : bm)
        if (!inLocal.count(m.key)) member(b, m, b, m);
    ok = ok && out.write("}", 1) == 1 && out.flush() && ::fsync(out.handle()) == 0;
    if (!ok || ::rename(QFile::encodeName(out.fileName()).constData(), QFile::encodeName(target).constData()) != 0)
        throw KivelError(tx("Cannot write file: ", "无法写入文件: ") + target);
    out.setAutoRemove(false);
    return true;
}

} // namespace BackupRecordFile

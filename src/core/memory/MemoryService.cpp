/*
 * Stores each chat's memories as one JSON array in a file named by the chat id. A change loads the
 * whole list, alters it in memory and writes it all back, passing on the state `load` reported, so
 * that a file that could not be read is set aside and not overwritten. The `order` field, not the
 * place in the array, decides the sequence. Nothing locks the file between load and save, so
 * changes to one chat must run one after another, or the later save drops the earlier change.
 */
#include "core/memory/MemoryService.h"
#include "core/store/StoreFiles.h"

#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/FileNameUtils.h"
#include "core/common/JsonInput.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

Json MemoryItem::toJson() const
{
    Json j = Json::object();
    j["content"] = ss(content);
    j["enabled"] = enabled;
    j["order"] = order;
    return j;
}

// Strict on purpose of the file check in `load`: one bad entry throws and the whole file is
// treated as damaged. Only `enabled` may be missing or null, and then keeps the member's default.
MemoryItem MemoryItem::fromJson(const Json& json)
{
    if (!json.is_object()) throw KivelError(QStringLiteral("memory item is not an object"));
    const auto c = json.find("content");
    const auto o = json.find("order");
    if (c == json.end() || !c->is_string()) throw KivelError(QStringLiteral("memory item without text content"));
    if (o == json.end() || !o->is_number_integer()) throw KivelError(QStringLiteral("memory item without integer order"));
    MemoryItem item;
    item.content = qs(c->get<std::string>());
    item.order = o->get<qint64>();
    const auto e = json.find("enabled");
    if (e != json.end() && !e->is_null()) {
        if (!e->is_boolean()) throw KivelError(QStringLiteral("memory item with a non-boolean enabled"));
        item.enabled = e->get<bool>();
    }
    return item;
}

// An argument without a value leaves that field as it is.
MemoryItem MemoryItem::copyWith(std::optional<QString> c, std::optional<bool> e, std::optional<qint64> o) const
{
    MemoryItem m = *this;
    if (c) m.content = *c;
    if (e) m.enabled = *e;
    if (o) m.order = *o;
    return m;
}

QString MemoryService::memoryFilePath(const QString& chatId)
{
    return FileNameUtils::childPath(AppPaths::documentsDir() + QStringLiteral("/memories"), chatId + QStringLiteral(".json"));
}

MemoryService::Loaded MemoryService::load(const QString& chatId)
{
    Loaded out;
    QString path;
    try {
        path = memoryFilePath(chatId);
    } catch (const std::exception& e) {
        qWarning().noquote() << "MemoryService: no memory file for this chat id: " + errorText(e);
        out.state = FileState::unreadable;
        return out;
    }
    if (!QFileInfo::exists(path)) return out;
    // Set before the file is opened, so the early return below reports it; it becomes `ok` only
    // once the contents are understood or the file has been set aside.
    out.state = FileState::unreadable;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        // Not damaged, only out of reach now: nothing writes over it (the next change tries to
        // set it aside).
        qWarning().noquote() << "MemoryService: cannot open " + path + ": " + f.errorString();
        return out;
    }
    try {
        const QByteArray bytes = f.readAll();
        const Json j = JsonInput::parse(bytes);
        if (!j.is_array()) throw KivelError(QStringLiteral("the memory file does not hold a list"));
        QList<MemoryItem> items;
        // The older form is a list of plain texts: ["a", "b"] becomes a with order 0 and b with
        // order 1, both enabled. An empty list takes the path below and gives no items.
        if (!j.empty() && j.front().is_string()) {
            qint64 i = 0;
            for (const Json& v : j) {
                if (!v.is_string()) throw KivelError(QStringLiteral("a legacy memory list holds a non-text entry"));
                items << MemoryItem{qs(v.get<std::string>()), true, i++};
            }
            out.state = FileState::ok;
            out.items = items;
            f.close();
            // Has its own try because the outer handler would clear the items and set a readable
            // file aside just because writing failed.
            try {
                saveMemoryItems(chatId, items, FileState::ok);
            } catch (const std::exception& e) {
                // Read, and still in the old form: the next read converts it again.
                qWarning().noquote() << "MemoryService: converting " + path + " failed: " + errorText(e);
            }
            return out;
        }
        for (const Json& v : j) items << MemoryItem::fromJson(v);
        // Stable, so entries with the same order keep their sequence in the file.
        std::stable_sort(items.begin(), items.end(), [](const MemoryItem& a, const MemoryItem& b) { return a.order < b.order; });
        out.state = FileState::ok;
        out.items = items;
    } catch (const std::exception& e) {
        qWarning().noquote() << "MemoryService: reading " + path + " failed: " + errorText(e);
        out.items.clear();
        f.close();
        // Kept for the user beside where it was; the chat's memory starts again.
        if (!StoreFiles::setAside(path).isEmpty()) out.state = FileState::ok;
    }
    return out;
}

// The order of steps protects the old data: an unreadable file is moved away first, and if that
// fails nothing is written. The new text then goes to a temporary file that replaces the old one
// on `commit`, so a failure before that leaves a readable file as it was. Errors are logged and
// thrown on with one prefix.
void MemoryService::saveMemoryItems(const QString& chatId, const QList<MemoryItem>& items, FileState before)
{
    try {
        const QString path = memoryFilePath(chatId);
        const QString dir = QFileInfo(path).absolutePath();
        StoreFiles::ensureDir(dir);
        // Its contents may still be wanted: kept beside the new file, never written over.
        if (before == FileState::unreadable && QFileInfo::exists(path) && StoreFiles::setAside(path).isEmpty())
            throw KivelError(tx("the file that cannot be read cannot be set aside", "无法另存无法读取的文件"));
        Json arr = Json::array();
        for (const MemoryItem& m : items) arr.push_back(m.toJson());
        const std::string text = arr.dump();
        QSaveFile f(path);
        if (!f.open(QIODevice::WriteOnly)) throw KivelError(f.errorString());
        // The memories of a conversation are as private as the conversation itself.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (f.write(text.data(), qint64(text.size())) != qint64(text.size())) throw KivelError(f.errorString());
        if (!f.commit()) throw KivelError(f.errorString());
    } catch (const std::exception& e) {
        qWarning().noquote() << "MemoryService: writing the memory file failed: " + errorText(e);
        throw KivelError(tx("Save memory failed: ", "保存记忆失败: ") + errorText(e));
    }
}

QList<MemoryItem> MemoryService::getMemoryItems(const QString& chatId) { return load(chatId).items; }

QStringList MemoryService::getMemories(const QString& chatId)
{
    QStringList out;
    for (const MemoryItem& m : getMemoryItems(chatId)) out << m.content;
    return out;
}

QStringList MemoryService::getEnabledMemories(const QString& chatId)
{
    QStringList out;
    for (const MemoryItem& m : getMemoryItems(chatId))
        if (m.enabled) out << m.content;
    return out;
}

Json MemoryService::saveMemory(const QString& chatId, const QStringList& texts, bool addTime, std::optional<int> maxMemories)
{
    Loaded loaded = load(chatId);
    QList<MemoryItem>& items = loaded.items;
    bool update = false;
    for (const QString& t : texts) {
        // Only sets the flag for the result: a text that is stored already is still appended
        // below.
        if (std::any_of(items.begin(), items.end(), [&](const MemoryItem& m) { return m.content == t; })) {
            update = true;
            break;
        }
    }
    const QString suffix = addTime ? timeTag() : QString();
    qint64 next = 0;
    // One past the highest order, not the number of items, since deletions leave gaps: orders 0
    // and 4 give 5.
    for (const MemoryItem& m : items) next = std::max(next, m.order + 1);
    for (const QString& t : texts) items << MemoryItem{t + suffix, true, next++};
    const int limit = maxMemories.value_or(1000);
    // With 1000 stored, 3 added and the default limit, the 3 with the lowest order go. A limit of
    // 0 empties the list, and a negative one keeps everything.
    if (limit >= 0 && items.size() > limit) {
        std::stable_sort(items.begin(), items.end(), [](const MemoryItem& a, const MemoryItem& b) { return a.order < b.order; });
        items.erase(items.begin(), items.begin() + (items.size() - limit));
    }
    saveMemoryItems(chatId, items, loaded.state);
    Json result = Json::object();
    result["update"] = update;
    return result;
}

// Removes each entry with exactly this text, and writes the file even when none matched.
void MemoryService::deleteMemory(const QString& chatId, const QString& text)
{
    Loaded loaded = load(chatId);
    loaded.items.removeIf([&](const MemoryItem& m) { return m.content == text; });
    saveMemoryItems(chatId, loaded.items, loaded.state);
}

// Changes the first entry in order whose text matches and leaves later duplicates alone. Without a
// match nothing is written and the caller is not told.
void MemoryService::changeFirst(const QString& chatId, const QString& text, const std::function<void(MemoryItem&)>& change)
{
    Loaded loaded = load(chatId);
    for (MemoryItem& m : loaded.items) {
        if (m.content == text) {
            change(m);
            saveMemoryItems(chatId, loaded.items, loaded.state);
            return;
        }
    }
}

void MemoryService::updateMemory(const QString& chatId, const QString& oldText, const QString& newText)
{
    changeFirst(chatId, oldText, [&](MemoryItem& m) { m.content = newText; });
}

void MemoryService::updateMemoryEnabled(const QString& chatId, const QString& text, bool enabled)
{
    changeFirst(chatId, text, [&](MemoryItem& m) { m.enabled = enabled; });
}

// Starts with a space because it is joined straight to the text. It becomes part of the stored
// content, so later calls that find a memory by its text must pass the tag too.
QString MemoryService::timeTag()
{
    const QDateTime now = Clock::now();
    return UiLanguage::isChinese()
               ? QStringLiteral(" ( ") + QString::fromUtf8("记录于现实世界时间：") + now.toString(QString::fromUtf8("yyyy年MM月dd日HH点")) + QLatin1Char(')')
               : QStringLiteral(" ( Recorded at real world time: ") + now.toString(QStringLiteral("yyyy/MM/dd HH:mm")) + QLatin1Char(')');
}

bool MemoryService::moveMemory(const QString& chatId, int from, int to, const QString& expected)
{
    Loaded loaded = load(chatId);
    QList<MemoryItem> items = loaded.items;
    std::stable_sort(items.begin(), items.end(), [](const MemoryItem& a, const MemoryItem& b) { return a.order < b.order; });
    // The positions come from a list the caller read earlier; comparing the text at `from` catches
    // a list that has changed since, and nothing is then moved or written.
    if (from < 0 || from >= items.size() || to < 0 || to >= items.size() || items[from].content != expected) return false;
    items.move(from, to);
    // Renumbered from 0 without gaps, since the next load sorts by `order`: moving 0 to 2 in a, b,
    // c gives b 0, c 1, a 2.
    for (qsizetype i = 0; i < items.size(); ++i) items[i].order = i;
    saveMemoryItems(chatId, items, loaded.state);
    return true;
}

// The texts given become the whole list, so they must name each memory that is to stay. Each keeps
// its enabled flag and takes its position as the new order.
void MemoryService::updateMemoryOrder(const QString& chatId, const QStringList& textsInOrder)
{
    Loaded loaded = load(chatId);
    QList<MemoryItem> ordered;
    qint64 i = 0;
    for (const QString& t : textsInOrder) {
        const auto it = std::find_if(loaded.items.begin(), loaded.items.end(), [&](const MemoryItem& m) { return m.content == t; });
        // An unknown text gives up the whole reordering before anything is saved.
        if (it == loaded.items.end()) return;
        ordered << MemoryItem{t, it->enabled, i++};
    }
    saveMemoryItems(chatId, ordered, loaded.state);
}

// Deletes the file without loading it, so it also works on one that cannot be parsed. A missing
// file counts as cleared, and a chat id that gives no path is only logged; a failed deletion
// throws.
void MemoryService::clearMemories(const QString& chatId)
{
    QString path;
    try {
        path = memoryFilePath(chatId);
    } catch (const std::exception& e) {
        qWarning().noquote() << "MemoryService: " + errorText(e);
        return;
    }
    if (QFileInfo::exists(path) && !QFile::remove(path))
        throw KivelError(tx("Clear memories failed: ", "清空记忆失败: ") + path);
}

#include "core/memory/PersistentMemoryService.h"

#include "core/chat/ThinkingLog.h"
#include "core/common/KivelError.h"
#include "core/common/TestReset.h"
#include "core/l10n/Tx.h"
#include "core/memory/WordSegmenter.h"
#include "core/store/TimeStamp.h"

#include <QCoreApplication>
#include <QDebug>
#include <QRegularExpression>
#include <algorithm>

namespace {
PersistentMemoryService::Filters& filters()
{
    static PersistentMemoryService::Filters f;
    return f;
}
const bool registered = (TestReset::add([] { filters() = PersistentMemoryService::Filters(); }), true);

QString forIndexing(const QString& text)
{
    const auto& f = filters().forIndexing;
    return f ? f(text) : text;
}

QString withoutCot(const QString& text)
{
    const auto& f = filters().cotDetails;
    return f ? f(text) : text;
}

void thinkingLog(const QString& line)
{
    try {
        ThinkingLog::log(line);
    } catch (...) {
    }
}

const char* const kInsert =
    "INSERT INTO fts_messages (chat_id, message_id, role, content, processed_content, timestamp) VALUES (?, ?, ?, ?, ?, ?)";
}

void PersistentMemoryService::setFilters(Filters f) { filters() = std::move(f); }

PersistentMemoryService::PersistentMemoryService(SegmenterLoader loader) : loader_(std::move(loader)) {}

SqliteDatabase& PersistentMemoryService::db() { return dbService_.database(); }

void PersistentMemoryService::initialize()
{
    if (initialized_) return;
    if (!segmenter_) {
        try {
            segmenter_ = loader_ ? loader_() : WordSegmenter::shared();
        } catch (const std::exception& e) {
            thinkingLog(tx("Persistent memory paused: the word segmenter could not start: ",
                           "永久记忆已暂停：分词器无法启动: ")
                        + errorText(e));
        }
    }
    try {
        SqliteDatabase& d = db();
        if (!DbService::tableExists(d, QStringLiteral("fts_messages"))) DbService::createFTSTable(d);
    } catch (const std::exception& e) {
        thinkingLog(tx("Persistent memory service initialize failed: ", "永久记忆服务初始化失败: ") + errorText(e));
    }
    initialized_ = true;
}

void PersistentMemoryService::ensureInitialized()
{
    if (!initialized_) initialize();
}

void PersistentMemoryService::logPaused()
{
    thinkingLog(tx("Persistent memory paused: the word segmenter is not available",
                   "永久记忆已暂停：分词器不可用"));
}

QString PersistentMemoryService::preprocessContent(const QString& text) const
{
    try {
        const QString clean = forIndexing(text);
        if (clean.trimmed().isEmpty()) return QString();
        QStringList words = segmenter_->cutForIndex(clean);
        // Whitespace tokens would only double the separators.
        words.removeIf([](const QString& w) { return w.trimmed().isEmpty(); });
        return words.join(QLatin1Char(' '));
    } catch (const std::exception&) {
        return text.trimmed();
    }
}

bool PersistentMemoryService::shouldIncludeWord(const QString& word)
{
    const QString w = word.trimmed();
    if (w.isEmpty()) return false;
    for (QChar c : w)
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) return true;
    return w.size() >= 3;
}

QStringList PersistentMemoryService::queryTerms(const QString& query) const
{
    // Nothing that cleaning leaves out may reach MATCH: a raw query could be FTS5 syntax.
    QStringList terms;
    try {
        const QString clean = forIndexing(query);
        if (clean.trimmed().isEmpty()) return terms;
        for (const QString& w : segmenter_->cut(clean))
            if (shouldIncludeWord(w)) terms << w.trimmed();
    } catch (const std::exception& e) {
        qWarning().noquote() << "PersistentMemoryService: query preparation failed: " + errorText(e);
        terms.clear();
    }
    return terms;
}

QString PersistentMemoryService::matchExpression(const QStringList& terms)
{
    QStringList quoted;
    quoted.reserve(terms.size());
    for (QString t : terms) quoted << QLatin1Char('"') + t.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    return quoted.join(QStringLiteral(" OR "));
}

void PersistentMemoryService::addMessageToIndex(const QString& chatId, const QString& messageId, const QString& role,
                                                const QString& content, const QString& timestamp)
{
    ensureInitialized();
    if (!segmenter_) {
        logPaused();
        return;
    }
    try {
        db().insert(QString::fromUtf8(kInsert),
                    {chatId, messageId, role, withoutCot(content), preprocessContent(content), timestamp});
    } catch (const std::exception& e) {
        thinkingLog(tx("Persistent memory add failed: ", "永久记忆添加失败: ") + errorText(e));
    }
}

void PersistentMemoryService::updateMessageInIndex(const QString& chatId, const QString& messageId, const QString& content,
                                                   bool updateFts)
{
    ensureInitialized();
    try {
        if (!updateFts) {
            db().execute(QStringLiteral("UPDATE fts_messages SET content = ? WHERE chat_id = ? AND message_id = ?"),
                         {withoutCot(content), chatId, messageId});
            return;
        }
        if (!segmenter_) {
            logPaused();
            return;
        }
        db().execute(QStringLiteral("UPDATE fts_messages SET content = ?, processed_content = ? WHERE chat_id = ? AND message_id = ?"),
                     {withoutCot(content), preprocessContent(content), chatId, messageId});
    } catch (const std::exception& e) {
        thinkingLog(tx("Persistent memory update failed: ", "永久记忆更新失败: ") + errorText(e));
    }
}

void PersistentMemoryService::deleteMessageFromIndex(const QString& chatId, const QString& messageId)
{
    ensureInitialized();
    db().execute(QStringLiteral("DELETE FROM fts_messages WHERE chat_id = ? AND message_id = ?"), {chatId, messageId});
}

void PersistentMemoryService::clearChatIndex(const QString& chatId)
{
    ensureInitialized();
    db().execute(QStringLiteral("DELETE FROM fts_messages WHERE chat_id = ?"), {chatId});
}

void PersistentMemoryService::deleteChatIndexSince(const QString& chatId, const QString& messageId)
{
    ensureInitialized();
    bool ok = false;
    const qint64 since = messageId.trimmed().toLongLong(&ok);
    if (!ok) throw KivelError(tx("Invalid message id: ", "无效的消息ID: ") + messageId);
    db().execute(QStringLiteral("DELETE FROM fts_messages WHERE chat_id = ? AND CAST(message_id AS INTEGER) > ?"),
                 {chatId, since});
}

qint64 PersistentMemoryService::getChatIndexCount(const QString& chatId)
{
    ensureInitialized();
    try {
        return db().queryInt(QStringLiteral("SELECT COUNT(*) FROM fts_messages WHERE chat_id = ?"), {chatId});
    } catch (const std::exception& e) {
        qWarning().noquote() << "PersistentMemoryService: count failed: " + errorText(e);
        return 0;
    }
}

Json PersistentMemoryService::searchMessages(const QString& chatId, const QString& query, int limit)
{
    ensureInitialized();
    if (!segmenter_) {
        logPaused();
        return Json::array();
    }
    try {
        const QStringList terms = queryTerms(query);
        if (terms.isEmpty() || limit <= 0) return Json::array();
        // The index ranks and keeps the best `limit` itself: only those rows are read.
        auto st = db().prepared(QStringLiteral(
                                    "SELECT chat_id, message_id, role, content, processed_content, timestamp FROM fts_messages "
                                    "WHERE chat_id = ? AND processed_content MATCH ? ORDER BY rank, timestamp DESC LIMIT ?"),
                                {chatId, matchExpression(terms), limit});
        Json out = Json::array();
        try {
            while (st->step()) {
                const QString processed = st->text(4);
                const QStringList words = processed.split(QLatin1Char(' '));
                int matchCount = 0, total = 0;
                for (const QString& t : terms) {
                    const int n = int(std::count(words.begin(), words.end(), t));
                    if (n > 0) {
                        ++matchCount;
                        total += n;
                    }
                }
                Json row = Json::object();
                row["chat_id"] = ss(st->text(0));
                row["message_id"] = ss(st->text(1));
                row["role"] = ss(st->text(2));
                row["content"] = ss(st->text(3));
                row["processed_content"] = ss(processed);
                row["timestamp"] = ss(st->text(5));
                row["relevance_score"] = double(10 * matchCount + total);
                row["match_count"] = matchCount;
                row["total_matches"] = total;
                out.push_back(std::move(row));
            }
        } catch (...) {
            st->reset();
            throw;
        }
        st->reset();
        return out;
    } catch (const std::exception& e) {
        thinkingLog(tx("Persistent memory search failed: ", "永久记忆搜索失败: ") + errorText(e));
        return Json::array();
    }
}

void PersistentMemoryService::rebuildChatIndexWithProgress(const QString& chatId, const Json& messages, const Progress& onProgress)
{
    ensureInitialized();
    const int total = messages.is_array() ? int(messages.size()) : 0;
    auto report = [&](int done, const QString& text) {
        if (onProgress) onProgress(done, total, text);
    };
    if (!segmenter_) {
        logPaused();
        report(0, tx("The word segmenter is unavailable: the index rebuild is paused", "分词器不可用，索引重建已暂停"));
        return;
    }
    try {
        report(0, tx("Preparing to clean existing index... %1 messages", "正在清空现有索引... %1 条消息").arg(total));
        clearChatIndex(chatId);
        const int batches = (total + 99) / 100;
        for (int b = 0; b < batches; ++b) {
            const int start = b * 100;
            report(start, tx("Preparing to rebuild index... %1/%2 messages", "正在准备重建索引... %1/%2 条消息").arg(b + 1).arg(batches));
            db().transaction([&] {
                for (int i = start; i < std::min(total, start + 100); ++i) {
                    const Json& m = messages[size_t(i)];
                    addMessageToIndex(chatId, jsonString(m, "id"), jsonString(m, "role"), jsonString(m, "content"),
                                      jsonString(m, "timestamp", TimeStamp::now()));
                }
            });
            // Lets the progress draw; user input waits until the rebuild has finished.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        }
        report(total, tx("Rebuild persistent memory index success", "永久记忆索引重建完成"));
    } catch (const std::exception& e) {
        thinkingLog(tx("Rebuilding the persistent memory index failed: ", "永久记忆索引重建失败: ") + errorText(e));
        report(0, tx("Rebuild persistent memory index failed", "重建索引失败"));
    }
}

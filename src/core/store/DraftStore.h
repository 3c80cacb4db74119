#pragma once
#include "core/common/Json.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

// The unsent input text of each chat, kept apart from the preferences: typing must not make the
// store rewrite the whole preferences file, with every role in it, on each key. The drafts
// live in one small file of their own, `drafts.json` in the documents folder (a JSON object,
// chat id to text), held in memory; a change is written behind a short pause (kPauseMs after
// the last change, at most kMaxDelayMs after the first one not written), whole, through a copy
// and a rename; flush() writes at once what is held, as closing a chat and quitting do. A
// file that cannot be read is set aside (StoreFiles::setAside). The drafts older versions kept
// in the preferences (`draft_messages`) are taken over once. UI thread only; nothing here
// throws: a failed write is logged and told once (StoreNotices).
class DraftStore : public QObject {
    Q_OBJECT
public:
    static constexpr int kPauseMs = 400;
    static constexpr int kMaxDelayMs = 2000;

    static DraftStore& instance();
    static QString filePath();

    QString get(const QString& chatId);
    void save(const QString& chatId, const QString& text);
    void remove(const QString& chatId); // writes only when the chat had a draft
    // Writes what is held and not yet written; true when nothing is left unwritten.
    bool flush();
    bool hasUnwritten() const { return dirty_; }
    // Forgets what is held, written or not; the next call reads the file again.
    void reload() { forget(); }
    // Every draft held, written or not, as the file holds them (chat id to text, in key order).
    Json toJson();
    // Takes in the drafts of `map` (chat id to text) and writes them at once: a chat whose draft
    // holds text keeps it, as the takeover from the preferences does, so what the user typed here
    // is never replaced by an older text. True when nothing is left unwritten.
    bool adopt(const Json& map);

private:
    DraftStore();
    void ensureLoaded();
    void schedule();
    void forget();
    bool takeMissing(const QHash<QString, QString>& drafts);
    Json mapOf() const;

    QHash<QString, QString> drafts_;
    QString loadedPath_;
    bool loaded_ = false;
    bool dirty_ = false;
    bool refuseWrites_ = false; // an unreadable file that could not be set aside lies there
    bool quitHooked_ = false;
    QTimer timer_;
    QElapsedTimer firstUnwritten_;
};

#pragma once
// The long-term memory editor of one chat, without its widgets: the remembered facts as last
// read from the chat's memory file, the search filter, the expanded rows, the batch selection
// and the reorder mode, and every change (each written at once, then the list read again).
// A memory is addressed by its text, as the store does, except when it is moved: a move names
// the row's position, so equal texts keep their own switches.
#include "core/chat/ChatEngineServices.h"
#include "core/memory/MemoryService.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>
#include <memory>

class MemoryManagementModel : public QObject {
    Q_OBJECT
public:
    MemoryManagementModel(QString chatId, std::shared_ptr<ChatToastSink> toasts, QObject* parent = nullptr);

    const QString& chatId() const { return chatId_; }
    const QList<MemoryItem>& memories() const { return memories_; }
    // The memories whose lower-cased text holds the trimmed, lower-cased search text.
    QList<MemoryItem> filteredMemories() const;
    // What the list shows: every memory in reorder mode, else the filtered ones.
    QList<MemoryItem> shownMemories() const;
    bool multiSelectMode() const { return multiSelect_; }
    bool reorderMode() const { return reorder_; }
    const QStringList& selection() const { return selection_; }
    bool isSelected(const QString& text) const { return selection_.contains(text); }
    bool isExpanded(const QString& text) const { return expanded_.value(text, false); }
    bool searchShown() const { return searchShown_; }
    const QString& searchText() const { return searchText_; }
    // Batch select, sorting and clear-all are offered from two memories on.
    bool offersBulkActions() const { return memories_.size() >= 2; }

    void loadMemories();
    void setSearchShown(bool shown); // hiding the bar empties the search text
    void setSearchText(const QString& text);
    // Every non-blank line becomes a memory, untrimmed; with `addTime` each gets the time tag.
    void addMemory(const QString& text, bool addTime);
    // The whole text replaces the first memory with `oldText`; empty text changes nothing.
    void editMemory(const QString& oldText, const QString& newText, bool addTime);
    void deleteMemory(const QString& text);
    void toggleMemoryEnabled(const QString& text, bool enabled);
    void toggleExpand(const QString& text);
    void toggleMemorySelection(const QString& text);
    void selectAll();
    void deselectAll();
    void toggleMultiSelectMode();
    void toggleReorderMode();
    // Qt's and Flutter's drop index: a row moved down lands before `newIndex`.
    void onReorder(int oldIndex, int newIndex);
    void deleteSelectedMemories();
    // Shares the selected (and shown) memories as a text file; false when none is selected.
    bool exportMemories();
    void clearAll();

Q_SIGNALS:
    void changed();

private:
    QString chatId_;
    std::shared_ptr<ChatToastSink> toasts_;
    MemoryService service_;
    QList<MemoryItem> memories_;
    bool multiSelect_ = false;
    bool reorder_ = false;
    QStringList selection_;
    QHash<QString, bool> expanded_;
    bool searchShown_ = false;
    QString searchText_;
};

/*
 * Holds the state of the memory editor and passes every change on to MemoryService. Changes to the
 * stored memories are followed by loadMemories(), so the list shows what the file holds, even
 * after a failed write; only a successful move skips this, having changed the list itself. Search
 * text, expanded rows, selection and modes live in the model alone and are never written.
 * Selection and expansion go by the memory's text, while reordering goes by position in memories_.
 */
#include "core/sidepages/MemoryManagementModel.h"

#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/shell/ShareUtils.h"
#include "core/sidepages/PrivateShareFiles.h"

#include <QDebug>

MemoryManagementModel::MemoryManagementModel(QString chatId, std::shared_ptr<ChatToastSink> toasts, QObject* parent)
    : QObject(parent), chatId_(std::move(chatId)), toasts_(toasts ? std::move(toasts) : std::make_shared<ChatToastSink>())
{
}

QList<MemoryItem> MemoryManagementModel::filteredMemories() const
{
    if (searchText_.isEmpty()) return memories_;
    // A search text of blanks alone becomes an empty needle, which every memory contains, so the
    // whole list is shown.
    const QString needle = searchText_.trimmed().toLower();
    QList<MemoryItem> out;
    for (const MemoryItem& m : memories_)
        if (m.content.toLower().contains(needle)) out << m;
    return out;
}

// onReorder() takes positions in memories_. With the filter left on, a visible row number would
// name another memory, so the filter is ignored while sorting.
QList<MemoryItem> MemoryManagementModel::shownMemories() const { return reorder_ ? memories_ : filteredMemories(); }

void MemoryManagementModel::loadMemories()
{
    memories_ = service_.getMemoryItems(chatId_);
    Q_EMIT changed();
}

void MemoryManagementModel::setSearchShown(bool shown)
{
    searchShown_ = shown;
    if (!shown) searchText_.clear();
    Q_EMIT changed();
}

void MemoryManagementModel::setSearchText(const QString& text)
{
    searchText_ = text;
    Q_EMIT changed();
}

void MemoryManagementModel::addMemory(const QString& text, bool addTime)
{
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty()) lines << line;
    if (lines.isEmpty()) return;
    try {
        service_.saveMemory(chatId_, lines, addTime);
    } catch (const std::exception& e) {
        toasts_->showError(errorText(e));
    }
    // Also runs after a failed write, so the list doesn't keep showing something the file lacks.
    loadMemories();
}

void MemoryManagementModel::editMemory(const QString& oldText, const QString& newText, bool addTime)
{
    if (newText.isEmpty()) return;
    try {
        service_.updateMemory(chatId_, oldText, addTime ? newText + MemoryService::timeTag() : newText);
    } catch (const std::exception& e) {
        toasts_->showError(errorText(e));
    }
    loadMemories();
}

void MemoryManagementModel::deleteMemory(const QString& text)
{
    try {
        service_.deleteMemory(chatId_, text);
    } catch (const std::exception& e) {
        toasts_->showError(errorText(e));
    }
    loadMemories();
}

void MemoryManagementModel::toggleMemoryEnabled(const QString& text, bool enabled)
{
    try {
        service_.updateMemoryEnabled(chatId_, text, enabled);
    } catch (const std::exception& e) {
        toasts_->showError(errorText(e));
    }
    loadMemories();
}

void MemoryManagementModel::toggleExpand(const QString& text)
{
    // Keyed by text: rows with equal text open and close together, and a memory whose text was
    // edited starts collapsed.
    expanded_[text] = !expanded_.value(text, false);
    Q_EMIT changed();
}

void MemoryManagementModel::toggleMemorySelection(const QString& text)
{
    if (selection_.contains(text)) selection_.removeAll(text);
    else selection_ << text;
    Q_EMIT changed();
}

void MemoryManagementModel::selectAll()
{
    selection_.clear();
    // Replaces the selection with the rows that pass the filter. Equal texts enter once, so that a
    // single removal in toggleMemorySelection() and one entry per text stay in step.
    for (const MemoryItem& m : filteredMemories())
        if (!selection_.contains(m.content)) selection_ << m.content;
    Q_EMIT changed();
}

void MemoryManagementModel::deselectAll()
{
    selection_.clear();
    Q_EMIT changed();
}

void MemoryManagementModel::toggleMultiSelectMode()
{
    multiSelect_ = !multiSelect_;
    // Cleared on entering and on leaving, so no selection from an earlier round is carried over.
    // Reorder mode ends as well; the two modes are never on together.
    selection_.clear();
    reorder_ = false;
    Q_EMIT changed();
}

void MemoryManagementModel::toggleReorderMode()
{
    reorder_ = !reorder_;
    if (multiSelect_) {
        multiSelect_ = false;
        selection_.clear();
    }
    Q_EMIT changed();
}

void MemoryManagementModel::onReorder(int oldIndex, int newIndex)
{
    // The drop index still counts the dragged row in its old place. Row 0 dropped below row 2
    // arrives as (0, 3) and becomes 2; row 3 moved up to 1 needs no change. A drop right below
    // itself, (2, 3), becomes (2, 2) and ends at the next check.
    if (oldIndex < newIndex) --newIndex;
    if (oldIndex < 0 || oldIndex >= memories_.size() || newIndex < 0 || newIndex >= memories_.size() || oldIndex == newIndex) return;
    // Taken before the move, while oldIndex still names this row. The service gets it along with
    // the positions.
    const QString moved = memories_[oldIndex].content;
    // The row moves on screen before the file is written, so it stays where it was dropped. If the
    // service refuses the move or throws, the list is read again and the shown order follows the
    // file.
    memories_.move(oldIndex, newIndex);
    Q_EMIT changed();
    try {
        if (!service_.moveMemory(chatId_, oldIndex, newIndex, moved)) loadMemories(); // the file changed meanwhile
    } catch (const std::exception& e) {
        toasts_->showError(errorText(e));
        loadMemories();
    }
}

void MemoryManagementModel::deleteSelectedMemories()
{
    try {
        // A throw ends the loop: texts deleted before it stay deleted and the later ones are kept.
        // The selection is dropped either way and the reload shows what is left.
        for (const QString& text : selection_) service_.deleteMemory(chatId_, text);
    } catch (const std::exception& e) {
        toasts_->showError(errorText(e));
    }
    selection_.clear();
    loadMemories();
    multiSelect_ = false;
    Q_EMIT changed();
}

bool MemoryManagementModel::exportMemories()
{
    QStringList texts;
    // Walking the list instead of the selection gives the file the order of the list, and leaves
    // out selected memories that the search currently hides.
    for (const MemoryItem& m : filteredMemories())
        if (selection_.contains(m.content)) texts << m.content;
    if (selection_.isEmpty() || texts.isEmpty()) {
        toasts_->showWarning(tx("Please select at least one memory", "请至少选择一条记忆"));
        return false;
    }
    QString path;
    try {
        path = PrivateShareFiles::write(QStringLiteral("memories_%1.txt").arg(Clock::nowMs()), texts.join(QLatin1Char('\n')).toUtf8());
        PrivateShareFiles::removeAllAtExit();
        const ShareResult r = ShareUtils::shareFiles({ShareUtils::fromFile(path)}, tx("Long term memory", "长期记忆"));
        if (r.status == ShareStatus::success) toasts_->showInfo(tx("Export Success", "导出成功"));
    } catch (const std::exception& e) {
        toasts_->showError(tx("Export failed: ", "导出失败: ") + errorText(e));
    }
    // Runs after success, a cancelled share and an exception alike, so shareFiles() has to be done
    // with the file when it returns.
    PrivateShareFiles::remove(path);
    // True says that there was something to export, even if sharing it failed; the toasts tell the
    // outcome.
    return true;
}

void MemoryManagementModel::clearAll()
{
    try {
        service_.clearMemories(chatId_);
    } catch (const std::exception& e) {
        toasts_->showError(errorText(e));
    }
    loadMemories();
}

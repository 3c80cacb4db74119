#pragma once
#include <QSet>
#include <QString>
#include <QStringList>

// What a list page marks on its rows by id: selection mode with the ids selected (in the
// order they were selected) and the expanded rows (kept across reloads and searches).
struct RowMarks {
    bool multiSelect = false;
    QStringList selected;
    QSet<QString> expanded;

    // Entering and leaving selection mode both empty the selection.
    void toggleMultiSelectMode()
    {
        multiSelect = !multiSelect;
        selected.clear();
    }
    bool isSelected(const QString& id) const { return selected.contains(id); }
    void toggleSelection(const QString& id)
    {
        if (selected.contains(id)) selected.removeAll(id);
        else selected.append(id);
    }
    bool isExpanded(const QString& id) const { return expanded.contains(id); }
    void toggleExpand(const QString& id)
    {
        if (expanded.contains(id)) expanded.remove(id);
        else expanded.insert(id);
    }
};

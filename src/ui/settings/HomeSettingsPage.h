#pragma once
#include "core/shell/DiscoveryUrlList.h"

#include <QWidget>

class QVBoxLayout;
class SwipeRow;

// The ordered list of character hub addresses the Discovery tab fetches from. Every change is
// written at once; there is no save button.
class HomeSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit HomeSettingsPage(QWidget* parent = nullptr);

    const DiscoveryUrlList& list() const { return list_; }
    QList<SwipeRow*> rows() const { return rows_; }

    void loadSettings();
    void saveSettings();
    bool showAddDialog();
    void showEditDialog(int index);
    bool confirmDelete();
    void removeApiUrl(int index);
    void reorder(int oldIndex, int newIndex);

private:
    // Shows the add or edit dialog; returns the accepted address.
    std::optional<QString> entryDialog(const QString& title, const QString& actionText, const QString& initial);
    void rebuildRows();

    DiscoveryUrlList list_;
    QString unreadable_; // why the stored list cannot be read: then nothing is written over it
    QVBoxLayout* rowsLayout_;
    QList<SwipeRow*> rows_;
};

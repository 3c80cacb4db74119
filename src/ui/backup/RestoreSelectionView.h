#pragma once
#include "core/common/Json.h"

#include <QWidget>
#include <map>

class QCheckBox;
class QLabel;
class QListView;
class QPushButton;
class QStandardItem;
class QStandardItemModel;
class QVBoxLayout;
class SwitchTile;

// What a picked backup archive holds and what the restore takes from it: the information card
// (with the folded list of long-term memory files), one switch per category and, per category
// with items, a folded list of its items — with a checkbox per item and a select-all box for
// the categories whose items the restore picks out. It edits the page's category switches
// (`options`) and item selection (`detailed`) in place; the page owns both.
class RestoreSelectionView : public QWidget {
    Q_OBJECT
public:
    RestoreSelectionView(Json& options, Json& detailed, QWidget* parent = nullptr);

    // Builds the view for `preview` of the archive named `fileName`; an empty preview empties it.
    void showPreview(const QString& fileName, const Json& preview);
    void clear();

    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* restoreButton() const { return restore_; }
    // For tests and the page: the parts of a category (null when it has none).
    QStandardItemModel* itemModel(const QString& category) const;
    SwitchTile* categorySwitch(const QString& category) const;
    QCheckBox* selectAll(const QString& category) const;

private:
    QWidget* buildInfoCard(const QString& fileName, const Json& preview);
    QWidget* buildContentCard(const Json& preview);
    QWidget* buildItemSection(const char* key, const QString& listTitle, const Json& list, bool selectable, QWidget* aboveList);
    QWidget* buildDatabaseBox(const Json& preview);
    void onItemChanged(const QString& category, QStandardItem* item);
    void onSelectAll(const QString& category, bool on);

    Json& options_;
    Json& detailed_;
    QWidget* content_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* restore_ = nullptr;
    std::map<QString, QStandardItemModel*> models_;
    std::map<QString, SwitchTile*> switches_;
    std::map<QString, QCheckBox*> selectAll_;
    bool updating_ = false;
    QString shownFile_;
    Json shown_;
};

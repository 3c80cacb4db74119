#pragma once
#include "core/prompt/CommonTextsModel.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include "ui/framework/TypedInput.h"

class CardListView;
class JsonListModel;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class StorageService;
class TextareaWithFullScreen;
struct CardRow;

// Short texts the user pastes often: one press copies a text and brings it to the top. Entries
// are added, edited, swiped away, deleted in a batch or cleared.
class CommonTextsPage : public QWidget {
    Q_OBJECT
public:
    explicit CommonTextsPage(QWidget* parent = nullptr);
    ~CommonTextsPage() override;

    CommonTextsModel& model() { return *model_; }
    CardListView* list() const { return list_; }
    QLabel* emptyText() const { return empty_; }
    QToolButton* addButton() const { return add_; }
    QPushButton* resetButton() const { return reset_; }
    QWidget* bottomBar() const { return bottom_; }
    QLabel* selectedCount() const { return count_; }
    // The menu's entries as shown now ("Batch select", "Clear all", or none).
    QStringList menuEntries() const;
    bool triggerMenuEntry(const QString& text);
    // The scrolling boxes of the expanded rows now laid over the list.
    QList<QPlainTextEdit*> expandedBoxes() const;

    QCoro::Task<void> openCreateDialog();
    QCoro::Task<void> openEditDialog(int position);
    void copyAndPromote(int position);
    QCoro::Task<void> confirmDelete(int position);
    void deleteSelected();
    QCoro::Task<void> clearAllDialog();
    void toggleMultiSelectMode();
    // Keeps the unreadable stored text in a file of its own and starts the list empty.
    void resetList();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void syncBoxes();
    CardRow buildRow(int row, int width) const;
    QCoro::Task<std::optional<Json>> openDialog(std::optional<Json> entry);
    bool guarded(const std::function<void()>& change);

    std::unique_ptr<StorageService> storage_;
    std::unique_ptr<CommonTextsModel> model_;
    JsonListModel* rows_;
    QToolButton* add_ = nullptr;
    QWidget* resetBox_ = nullptr;
    QPushButton* reset_ = nullptr;
    QToolButton* menuButton_ = nullptr;
    QMenu* menu_ = nullptr;
    QStackedWidget* stack_;
    QLabel* empty_;
    CardListView* list_;
    QWidget* bottom_;
    QLabel* count_;
    QHash<int, QPointer<QPlainTextEdit>> boxes_;
};

// The full-page dialog that creates or edits one common text; it closes with the entry's JSON
// text, or with nothing when closed otherwise.
class CommonTextDialog : public QWidget, public FormLeaveGuard {
    Q_OBJECT
public:
    explicit CommonTextDialog(const std::optional<Json>& entry, QWidget* parent = nullptr);
    QLineEdit* nameField() const { return name_; }
    TextareaWithFullScreen* textField() const { return text_; }
    void save();

private:
    QLineEdit* name_;
    TextareaWithFullScreen* text_;
};

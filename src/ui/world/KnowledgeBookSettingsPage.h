#pragma once
#include "core/common/Json.h"
#include "core/world/KnowledgeBookManager.h"
#include "core/world/RowMarks.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QWidget>
#include <functional>
#include <memory>
#include "ui/framework/TypedInput.h"

class JsonRowsModel;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class StorageService;
class SwipeListView;
class TextareaWithFullScreen;

// The knowledge books: listed with their groups, filtered by group, added from a file,
// created from typed text, edited, deleted (also from the roles that use them), switched into
// the global selection, vectorised, and previewed as text or as vectors.
class KnowledgeBookSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit KnowledgeBookSettingsPage(QWidget* parent = nullptr);
    ~KnowledgeBookSettingsPage() override;

    KnowledgeBookManager& manager() { return *manager_; }
    SwipeListView* list() const { return list_; }
    QStringList shownNames() const;

    void loadBooks();
    void pickAndAddBook();
    void createNewBook();
    void editBook(const QString& fileName);
    bool deleteBook(const QString& fileName);
    void deleteSelectedBooks();
    QCoro::Task<void> toggleKnowledgeBookSelection(QString fileName);
    void toggleSelectionMode();
    void previewBookContent(const QString& fileName);
    void previewVectorContent(const QString& fileName);
    // The whole run with its questions, progress dialog and result message.
    QCoro::Task<void> vectorizeBook(QString fileName);

    // A save of the create or edit page: true when the page may close.
    bool saveCreated(const QString& title, const QString& group, const QString& text);
    bool saveEdited(const QString& oldName, const QString& title, const QString& group, const QString& text);

private:
    void refresh();
    void rowTapped(int row, QPoint at);
    // Whether the user lets `fileName` replace the listed book of that name (asked only then).
    bool mayReplace(const QString& fileName);
    // Asks about roles that use the books; false when the user keeps them (nothing is deleted).
    bool clearFromRoles(const QStringList& fileNames, bool several);

    std::unique_ptr<StorageService> storage_;
    std::unique_ptr<KnowledgeBookManager> manager_;
    RowMarks marks_; // selection mode and its ticks
    JsonRowsModel* rows_;
    SwipeListView* list_;
    QStackedWidget* body_;
    QVBoxLayout* groupsHost_;
    QWidget* groups_ = nullptr;
    QWidget* bottomBar_;
    QLabel* selectedCount_;
    QToolButton* back_ = nullptr;
    QToolButton* leaveSelection_;
    QToolButton* multi_;
    QToolButton* pick_;
    QToolButton* create_;
};

// "Create New Book" / "Edit Knowledge Book": title, group and text of a book.
class KnowledgeBookEditPage : public QWidget, public FormLeaveGuard {
    Q_OBJECT
public:
    struct Params {
        QString title;
        QString titleLabel, titleHint, textLabel;
        QString initialTitle, initialGroup, initialText;
        std::function<bool(const QString& title, const QString& group, const QString& text)> onSave;
    };
    explicit KnowledgeBookEditPage(Params p, QWidget* parent = nullptr);
    QLineEdit* titleField() const { return title_; }
    QLineEdit* groupField() const { return group_; }
    TextareaWithFullScreen* textField() const { return text_; }
    bool save();

private:
    Params p_;
    QLineEdit* title_;
    QLineEdit* group_;
    TextareaWithFullScreen* text_;
};

// The vectorisation's progress: a circle of done / total, the count and the mode; it cannot
// be closed by the user while the run goes on.
class VectorizeProgressDialog : public QDialog {
    Q_OBJECT
public:
    VectorizeProgressDialog(bool separator, QWidget* parent);
    void setTotal(int total);
    void setDone(int done);
    QString countText() const;
    // The run has ended: the dialog goes.
    void finish();
    void reject() override {} // Esc and the close button do nothing: the run ends it

private:
    void update();
    int done_ = 0;
    int total_ = 0;
    QProgressBar* bar_;
    QLabel* count_;
};

#pragma once
// Picks the chat model among the fetched or suggested model ids.
#include <QDialog>
#include <QStringList>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QToolButton;

class ModelPickerDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kSearchAbove = 10; // more models than this get a search field

    explicit ModelPickerDialog(const QStringList& models, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return search_; } // null for short lists
    QToolButton* clearButton() const { return clear_; }
    QStringList shownModels() const { return shown_; }
    QLabel* emptyLabel() const { return empty_; }
    QListWidget* list() const { return list_; }

    void setSearch(const QString& text);
    void choose(const QString& model);
    void copyModel(const QString& model);
    std::optional<QString> chosen() const { return chosen_; }

private:
    void refresh();

    QStringList models_;
    QStringList shown_;
    QLineEdit* search_ = nullptr;
    QToolButton* clear_ = nullptr;
    QListWidget* list_;
    QLabel* empty_;
    std::optional<QString> chosen_;
};

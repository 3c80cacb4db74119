#pragma once
// The field for extra model parameters in query-string form, with a button that opens a
// table of names and values.
#include "core/prompt/QueryParameterCodec.h"

#include <QDialog>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

class QueryParameterEditor : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QString text;
        std::function<void(const QString&)> onChanged;
        QString label;
        QString hint;
    };
    explicit QueryParameterEditor(Params params, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    QToolButton* editButton() const { return edit_; }
    QString text() const;

    // Opens the table over the field's current text; Confirm writes the rebuilt text back
    // and reports it once, Cancel leaves everything as it was.
    void showParameterEditor();

private:
    Params p_;
    QLineEdit* field_;
    QToolButton* edit_;
};

// The table of one parameter string, a row per pair.
class ParameterEditorDialog : public QDialog {
    Q_OBJECT
public:
    explicit ParameterEditorDialog(const QueryParameters& parameters, QWidget* parent = nullptr);

    int rowCount() const { return int(rows_.size()); }
    QLineEdit* nameField(int row) const { return rows_[row].name; }
    QLineEdit* valueField(int row) const { return rows_[row].value; }
    QToolButton* deleteButton(int row) const { return rows_[row].remove; }

    void addParameter();
    void removeParameter(int row);
    // Confirm: the rows' pairs, trimmed, without empty names.
    void handleSave();
    std::optional<QueryParameters> result() const { return result_; }

private:
    struct Row {
        QWidget* card;
        QLineEdit* name;
        QLineEdit* value;
        QToolButton* remove;
    };
    void appendRow(const QString& name, const QString& value);

    QueryParameters parameters_;
    QList<Row> rows_;
    QVBoxLayout* list_;
    std::optional<QueryParameters> result_;
};

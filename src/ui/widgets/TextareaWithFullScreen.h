#pragma once
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QPlainTextEdit;
class QLabel;


// The multi-line field used wherever longer text is edited. While it has the focus it offers a
// "Fullscreen" link under it, which opens a full-window editor for the same text with buttons
// that insert the placeholders {{user}}, {{char}} and {{original}} at the cursor. Tab goes from
// the field to the link (which stays while it has the focus) and on; Shift+Tab from below comes
// to the link first, then the field.
class TextareaWithFullScreen : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QString labelText;
        QString hintText;
        int maxLines = 5;
        bool autofocus = false;
        bool readOnly = false;
        QString fullscreenTitle; // the full-screen editor's title; the label when empty
    };
    explicit TextareaWithFullScreen(const Params& params, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    QPlainTextEdit* field() const { return field_; }
    QWidget* fullscreenLink() const { return link_; }
    bool hasFieldFocus() const { return hasFocus_; }
    std::function<void(const QString&)> onChanged;

    void showFullscreenDialog();
    QDialog* editor() const { return editor_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onFocusChange();

    Params p_;
    QLabel* label_ = nullptr;
    QPlainTextEdit* field_;
    QWidget* link_;
    bool hasFocus_ = false;
    QPointer<QDialog> editor_;
};

// The full-window editor itself; closing it by any way keeps the edited text.
class FullscreenTextEditor : public QDialog {
    Q_OBJECT
public:
    FullscreenTextEditor(const QString& title, const QString& hint, const QString& text, QWidget* parent);
    QPlainTextEdit* buffer() const { return buffer_; }
    // Replaces the selection (or inserts at the cursor) with `placeholder`; cursor after it.
    void insertPlaceholder(const QString& placeholder);
    std::function<void()> onClosing;

    void reject() override; // back arrow, Complete and Escape all close the same way

private:
    QPlainTextEdit* buffer_;
};

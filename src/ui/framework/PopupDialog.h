#pragma once
#include <QCoro/QCoroTask>
#include <QFrame>
#include <QVariant>

#include <memory>

class TypedInput;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;

// A dialog drawn inside the window over a dimmed scrim, shown through Navigator::showPopup
// (or the Dialogs helpers). It closes with a value: its buttons' values, or an empty value
// when the user taps outside or presses Escape (only when `dismissible`).
//
// Tests answer it like a user: Navigator::root()->topDialog()->press("Agree"),
// ->typeText("delete"), ->dismiss().
class PopupDialog : public QWidget {
    Q_OBJECT
public:
    enum class ButtonStyle { text, filled, tonal, danger };

    explicit PopupDialog(const QString& title = QString(), bool dismissible = true, QWidget* parent = nullptr);

    QVBoxLayout* body() const { return body_; }
    QFrame* card() const { return card_; }
    QLabel* titleLabel() const { return title_; }
    void setTitle(const QString& title);
    QLabel* addText(const QString& text);
    QLineEdit* addField(const QString& placeholder = QString(), const QString& initial = QString());
    // Buttons sit in one row at the bottom, in the order added.
    QPushButton* addButton(const QString& label, const QVariant& value, ButtonStyle style = ButtonStyle::text);
    void setDismissible(bool d) { dismissible_ = d; }
    // A tap outside, Escape or the back keys ask "Discard changes?" first when the text of a
    // field of the dialog changed since it was shown (its buttons answer at once). On unless
    // turned off (the typed-word confirmations, where the text is no work of the user's).
    void setAsksBeforeDiscardingInput(bool on) { guardInput_ = on; }
    bool isDismissible() const { return dismissible_; }
    void setMaximumCardWidth(int w);

    // Shows `dialog` over `host` (a dialog window or sheet, where no navigator draws) and
    // resolves with the value it closes with; the dialog goes afterwards and the focus returns
    // to where it was. Null when `host` goes first.
    static QCoro::Task<QVariant> showOver(PopupDialog* dialog, QWidget* host);

    void closeWith(const QVariant& value);
    bool isClosed() const { return closed_; }

    // Driving the dialog (tests, and keyboard shortcuts).
    QStringList buttonLabels() const;
    bool press(const QString& label);   // false when no enabled button has that label
    bool typeText(const QString& text); // into the first text field
    void dismiss();                     // a tap outside / Escape
    QString allText() const;            // every label's text, for assertions

Q_SIGNALS:
    void closed(const QVariant& value);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    QFrame* card_;
    QLabel* title_;
    QVBoxLayout* body_;
    QHBoxLayout* buttons_;
    bool dismissible_;
    bool closed_ = false;
    std::shared_ptr<TypedInput> typed_;
    bool guardInput_ = true;
    bool asking_ = false;
};

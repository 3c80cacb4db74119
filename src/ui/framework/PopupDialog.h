#pragma once
#include <QFrame>
#include <QVariant>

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
    bool isDismissible() const { return dismissible_; }
    void setMaximumCardWidth(int w);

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

private:
    QFrame* card_;
    QLabel* title_;
    QVBoxLayout* body_;
    QHBoxLayout* buttons_;
    bool dismissible_;
    bool closed_ = false;
};

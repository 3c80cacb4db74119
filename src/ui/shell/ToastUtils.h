#pragma once
#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QTimer;

// The message host of the root view: one floating message over the bottom of the window.
class ToastHost : public QWidget {
    Q_OBJECT
public:
    explicit ToastHost(QWidget* parent = nullptr);
    void present(const QString& text, QColor fg, QColor bg, int durationMs, const QString& actionLabel,
                 std::function<void()> action);
    void hideMessage();
    bool isShowing() const { return isVisible(); }
    QString text() const;
    QString actionLabel() const;
    bool pressAction();
    int durationMs() const { return duration_; }
    void place(const QRect& area);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    QLabel* label_;
    QPushButton* action_;
    QTimer* timer_;
    QColor bg_;
    int duration_ = 0;
    bool swipeable_ = false;
    QPoint pressAt_;
    std::function<void()> onAction_;
};

// The one channel for short messages to the user. A new message always replaces the one on
// screen; nothing is shown while the root view is not on screen.
class ToastUtils {
public:
    static void showInfo(const QString& text, int durationMs = 2000);
    static void showWarning(const QString& text, int durationMs = 3000);
    static void showError(const QString& text);
    static void showPersistent(const QString& text, const QString& actionLabel, std::function<void()> action,
                               std::optional<QColor> backgroundColor = std::nullopt,
                               std::optional<QColor> fontColor = std::nullopt);
    static void hideCurrentSnackBar();
    static void clearSnackBars();

    // The root view mounts its host here (null = unmounted).
    static void setHost(ToastHost* host);
    static ToastHost* host();

    // What is on screen, for tests and for the error handler.
    static bool isShowing();
    static QString currentText();
};

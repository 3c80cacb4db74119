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

// The message host of the root view: one message at the bottom of the window, laid into a
// strip of the root view's own (setRootStrip) that grows to hold it, so it covers none of the
// page's controls and takes none of their clicks; the strip shrinks back to nothing when the
// message ends. Without a strip it floats over the bottom of the window. While a dialog
// window covers the root view (a full-window QDialog), the message shows over that dialog
// instead, and goes back to the root view when the dialog closes.
class ToastHost : public QWidget {
    Q_OBJECT
public:
    explicit ToastHost(QWidget* parent = nullptr);
    void present(const QString& text, QColor fg, QColor bg, int durationMs, const QString& actionLabel,
                 std::function<void()> action);
    // Colours to read again whenever the theme changes while the message shows (none: fixed).
    void setThemeColours(std::function<QColor()> fg, std::function<QColor()> bg);
    void hideMessage();
    // Shown, or waiting for its strip to come back on screen.
    bool isShowing() const { return isVisible() || parked_; }
    QString text() const;
    QString actionLabel() const;
    bool pressAction();
    int durationMs() const { return duration_; }
    void place(const QRect& area);
    // Lays the message on screen into `strip`, a place of its own in a page's layout, instead of
    // over the bottom of whatever page shows: the strip grows to hold it, so a message that stays
    // (a persistent one) covers none of the page's controls. The strip shrinks back to nothing
    // when the message ends. While the strip is not on screen (a page pushed over its own) the
    // message waits out of sight, since it would lie over that page's last row, and comes back
    // with the strip. Holds for the message on screen only.
    void dockIn(QWidget* strip);
    QWidget* dock() const { return dock_; }
    // The root view's strip below all its pages: where every message that is not docked
    // elsewhere lies.
    void setRootStrip(QWidget* strip);
    QWidget* rootStrip() const { return rootStrip_; }
    QColor background() const { return bg_; }
    QColor foreground() const { return fg_; }
    // Counts the messages presented: tells whether the one on screen is still a given one.
    quint64 serial() const { return serial_; }

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void followActiveWindow();
    void undock();
    bool docked() const;
    QWidget* stripInUse() const;
    void applyColours(QColor fg, QColor bg);

    QString text_;
    QLabel* label_;
    QPushButton* action_;
    QTimer* timer_;
    QColor bg_, fg_;
    QPointer<QWidget> home_;  // the root view
    QPointer<QWidget> guest_; // the dialog window it shows over, or null
    QPointer<QWidget> dock_;  // the strip the message on screen is laid into, or null
    QPointer<QWidget> rootStrip_;
    std::function<QColor()> themedFg_, themedBg_;
    int duration_ = 0;
    quint64 serial_ = 0;
    bool swipeable_ = false;
    bool parked_ = false; // docked, with its strip off screen
    QPoint pressAt_;
    std::function<void()> onAction_;
};

// The one channel for short messages to the user. A new message always replaces the one on
// screen; nothing is shown while the root view is not on screen.
class ToastUtils {
public:
    static void showInfo(const QString& text, int durationMs = 2000);
    static void showWarning(const QString& text, int durationMs = 3000);
    // Shown longer when the text is long (a provider's message with its technical text).
    static void showError(const QString& text);
    // The colours of the kinds (all opaque; text at least 4.5:1 on its background).
    static QColor infoBackground();
    static QColor errorBackground();
    static QColor errorForeground();
    static void showPersistent(const QString& text, const QString& actionLabel, std::function<void()> action,
                               std::optional<QColor> backgroundColor = std::nullopt,
                               std::optional<QColor> fontColor = std::nullopt);
    // The same in colours of the theme, read again when the theme changes while it shows.
    static void showPersistentThemed(const QString& text, const QString& actionLabel, std::function<void()> action,
                                     std::function<QColor()> backgroundColor, std::function<QColor()> fontColor);
    // A file was written: `message` (which names the file), the folder on the next line (unless
    // the message gives the whole path), and
    // the action "Show" that shows the file in the file manager (`reveal`; the platform's
    // revealer when not given).
    static void showFileSaved(const QString& message, const QString& path,
                              std::function<void(const QString&)> reveal = nullptr);
    static void hideCurrentSnackBar();
    // Ties the message on screen to `page`: it ends when the page is hidden or goes, unless
    // another message replaced it by then ("Press again to exit" must not stay on the list).
    static void endWith(QWidget* page);
    // Lays the message on screen into the message strip of the screen `page` is part of (the
    // home screen's, named kStripName), when it has one: for a message that stays until pressed
    // and speaks of that screen.
    static void dockOnScreenOf(QWidget* page);
    static constexpr QLatin1StringView kStripName{"homeMessageStrip"};
    static void clearSnackBars();

    // The root view mounts its host here (null = unmounted).
    static void setHost(ToastHost* host);
    static ToastHost* host();

    // `text` with invisible break points in its long words (addresses, JSON), so it wraps.
    static QString wrappable(const QString& text);

    // What is on screen, for tests and for the error handler.
    static bool isShowing();
    static QString currentText();
};

/*
 * Connects the application's platform seams to Qt Widgets: a sharer that copies files to a picked
 * place or puts text on the clipboard, a picker built on QFileDialog's modal static functions, and
 * a backend that drives and watches the top-level window. installDesktopPlatform() puts all three
 * in place, and the sharer then reaches the picker through Platform instead of holding one itself.
 * The window backend listens through an event filter that stays silent until showAndFocus() has
 * run. Its two timers turn bursts of move and resize events into single signals.
 */
#include "ui/shell/DesktopPlatform.h"

#include <QPointer>

#include "core/common/AppPaths.h"
#include "core/common/FileCopy.h"
#include "core/platform/PickerStartFolder.h"
#include "core/l10n/Tx.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QScreen>
#include <QWindow>

namespace {
// Linux has no share sheet: a file is saved where the user chooses (several go to a chosen
// folder), a text goes to the clipboard.
class DesktopSharer : public Sharer {
public:
    ShareStatus shareFiles(const QList<ShareFile>& files, const QString& subject, const QString& text) override
    {
        // Both results describe the latest file share, so they are reset before any return: after
        // a dismissed dialog savedFiles() is empty instead of listing the files of an earlier
        // share.
        saved_.clear();
        textOnly_ = false;
        if (files.isEmpty()) return text.isEmpty() ? ShareStatus::unavailable : shareText(text, subject);
        // Asked through the picker seam, whose save chooser opens in the downloads folder (made
        // when missing), the folder every export of the application goes to.
        const QString title = subject.isEmpty() ? tx("Save", "保存") : subject;
        FilePicker& picker = Platform::picker();
        if (files.size() == 1) {
            const ShareFile& f = files.first();
            const QString name = f.name.isEmpty() ? QFileInfo(f.path).fileName() : f.name;
            const std::optional<QString> target = picker.pickSaveFile(title, name);
            // A dismissed dialog ends the share without touching the clipboard; the text fallback
            // is for a failed copy. The empty check also covers a picker that reports a cancel as
            // an empty path.
            if (!target || target->isEmpty()) return ShareStatus::dismissed;
            if (!copy(f.path, *target)) return fallback(text, subject);
            saved_ << *target;
            return ShareStatus::success;
        }
        const std::optional<QString> chosen = picker.pickDirectory(title, AppPaths::downloadsDir());
        if (!chosen || chosen->isEmpty()) return ShareStatus::dismissed;
        const QString dir = *chosen;
        for (const ShareFile& f : files) {
            // Just the last path component is kept, so the file lands directly in the chosen
            // folder: a name of "notes/a.txt" is written to dir/a.txt.
            const QString name = QFileInfo(f.name.isEmpty() ? f.path : f.name).fileName();
            if (!copy(f.path, dir + QLatin1Char('/') + name)) {
                // One failed copy fails the whole share: savedFiles() then lists nothing, not even
                // the copies made before it, and the remaining files are not tried.
                saved_.clear();
                return fallback(text, subject);
            }
            saved_ << dir + QLatin1Char('/') + name;
        }
        return ShareStatus::success;
    }

    ShareStatus shareText(const QString& text, const QString& subject) override
    {
        Q_UNUSED(subject);
        QApplication::clipboard()->setText(text);
        return ShareStatus::success;
    }
    QStringList savedFiles() const override { return saved_; }
    bool sharedTextOnly() const override { return textOnly_; }

private:
    QStringList saved_;
    bool textOnly_ = false;
    // A file the user chose to overwrite stays whole until its replacement is.
    static bool copy(const QString& from, const QString& to) { return FileCopy::replaceWithCopy(from, to); }
    // Used when a file could not be copied: the text goes to the clipboard instead, and
    // sharedTextOnly() lets the caller tell this success from a saved file. With no text to offer
    // it throws, so callers of shareFiles() must expect an exception as well as a status.
    ShareStatus fallback(const QString& text, const QString& subject)
    {
        if (text.isEmpty()) throw std::runtime_error("the file could not be saved");
        textOnly_ = true;
        return shareText(text, subject);
    }
};

// Each public method blocks in a modal dialog until the user answers. A cancelled dialog gives
// nullopt, or an empty list from pickFiles().
class DesktopPicker : public FilePicker {
public:
    std::optional<QString> pickFile(const QString& title, const QStringList& filters, const QString& startIn = QString()) override
    {
        return pickOne(PickerStartFolder::Kind::file, title, filters, startIn);
    }
    QStringList pickFiles(const QString& title, const QStringList& filters) override
    {
        const QStringList picked = QFileDialog::getOpenFileNames(
            parent(), title, PickerStartFolder::forKind(PickerStartFolder::Kind::file), filters.join(QStringLiteral(";;")));
        // A multiple selection is made in one folder, so the first path is enough to tell
        // PickerStartFolder where it was.
        if (!picked.isEmpty()) PickerStartFolder::picked(PickerStartFolder::Kind::file, picked.first());
        return picked;
    }
    std::optional<QString> pickImage(const QString& title) override
    {
        return pickOne(PickerStartFolder::Kind::picture, title,
                       {tx("Images", "图片") + QStringLiteral(" (*.png *.jpg *.jpeg *.gif *.webp *.bmp)")}, QString());
    }
    std::optional<QString> pickVideo(const QString& title) override
    {
        return pickOne(PickerStartFolder::Kind::video, title,
                       {tx("Videos", "视频") + QStringLiteral(" (*.mp4 *.mov *.webm *.mkv *.avi)")}, QString());
    }
    std::optional<QString> pickSaveFile(const QString& title, const QString& suggestedName) override
    {
        return orNothing(QFileDialog::getSaveFileName(parent(), title, AppPaths::downloadsDir() + QLatin1Char('/') + suggestedName));
    }
    std::optional<QString> pickDirectory(const QString& title, const QString& startIn) override
    {
        return orNothing(QFileDialog::getExistingDirectory(parent(), title, startIn));
    }

private:
    // The shared path of the single-file pickers; the kind selects which start folder is asked for
    // and updated. QFileDialog takes its filters as one string separated by ";;", so "Images
    // (*.png)" and "All (*)" become "Images (*.png);;All (*)".
    static std::optional<QString> pickOne(PickerStartFolder::Kind kind, const QString& title, const QStringList& filters,
                                          const QString& startIn)
    {
        const QString picked = QFileDialog::getOpenFileName(parent(), title, PickerStartFolder::forKind(kind, startIn),
                                                            filters.join(QStringLiteral(";;")));
        PickerStartFolder::picked(kind, picked);
        return orNothing(picked);
    }
    // Looked up at each call, so a picker opened from a dialog belongs to that dialog and not to
    // the main window. It is null while no window of the application is active, and the file
    // dialog then has no parent.
    static QWidget* parent() { return QApplication::activeWindow(); }
    static std::optional<QString> orNothing(const QString& s) { return s.isEmpty() ? std::nullopt : std::optional(s); }
};
}

WidgetWindowBackend::WidgetWindowBackend(QWidget* window) : window_(window)
{
    // The window must not be null here. Later it may be destroyed before this backend: window_
    // then turns null, which is why the other methods check it.
    window->installEventFilter(this);
    for (QTimer* t : {&moveTimer_, &resizeTimer_}) {
        t->setSingleShot(true);
        // Each start() begins the 400 ms again, so events at 0, 100 and 250 ms give one signal at
        // 650 ms.
        t->setInterval(400);
    }
    connect(&moveTimer_, &QTimer::timeout, this, &WindowBackend::moveEnded);
    connect(&resizeTimer_, &QTimer::timeout, this, &WindowBackend::resizeEnded);
}

QSize WidgetWindowBackend::size() { return window_ ? window_->size() : QSize(); }

QMargins WidgetWindowBackend::frameMargins()
{
    if (!window_ || !window_->isVisible()) return QMargins();
    const QRect frame = window_->frameGeometry();
    const QRect inner = window_->geometry();
    // QRect's right() and bottom() lie one pixel inside the true edge in both rectangles, so the
    // differences are exact. A frame at (100,100) of 808x634 around contents at (104,130) of
    // 800x600 gives left 4, top 30, right 907-903 = 4 and bottom 733-729 = 4.
    return QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                    frame.bottom() - inner.bottom());
}

// Signals a change of margins, not each event. frame_ starts at zero, so a window without a frame
// causes no signal.
void WidgetWindowBackend::noticeFrame()
{
    const QMargins now = frameMargins();
    if (now == frame_) return;
    frame_ = now;
    Q_EMIT frameChanged();
}
QPoint WidgetWindowBackend::position() { return window_ ? window_->pos() : QPoint(); }
void WidgetWindowBackend::setSize(const QSize& size) { if (window_) window_->resize(size); }
void WidgetWindowBackend::setPosition(const QPoint& p) { if (window_) window_->move(p); }

void WidgetWindowBackend::center()
{
    if (!window_) return;
    QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // The frame is centred, title bar and borders included (none before the first show).
    const QSize whole = window_->frameGeometry().size();
    // move() places the frame's corner, not the contents', so the frame's size is what counts. In
    // an area of 1920x1040 at the origin, whose centre is (959,519), a frame of 808x634 goes to
    // (555,202).
    window_->move(area.center() - QPoint(whole.width() / 2, whole.height() / 2));
}

void WidgetWindowBackend::setAlwaysOnTop(bool onTop)
{
    if (!window_) return;
    // Visibility, activation and focus are read before the flag changes, because the change hides
    // the window and loses them. A window that was hidden stays hidden, and one that was inactive
    // is shown again without taking the keyboard.
    const bool visible = window_->isVisible();
    const bool active = window_->isActiveWindow();
    const QPointer<QWidget> focus = window_->focusWidget();
    window_->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (!visible) return;
    // Changing flags hides a shown window; shown again it must take the keyboard back, with
    // the focus on the control that had it (the switch toggled with Space).
    window_->show();
    if (!active) return;
    window_->raise();
    window_->activateWindow();
    // Where the window system still counts the window as focused (it never saw it lose the
    // input), no activation comes back and the widgets would stay inactive.
    if (QGuiApplication::focusWindow() == window_->windowHandle() && !window_->isActiveWindow())
        QApplication::setActiveWindow(window_);
    // The control may have been deleted or moved to another window while the window was shown
    // again, so both are checked first.
    if (focus && window_->isAncestorOf(focus)) focus->setFocus(Qt::OtherFocusReason);
}

bool WidgetWindowBackend::isAlwaysOnTop() { return window_ && window_->windowFlags().testFlag(Qt::WindowStaysOnTopHint); }

void WidgetWindowBackend::showAndFocus()
{
    if (!window_) return;
    window_->show();
    window_->raise();
    window_->activateWindow();
    // Set after show(), so the moves and resizes of placing the window before its first appearance
    // are not reported as the user's.
    shown_ = true;
    // A window manager frames the window once it is mapped; later events tell it as well.
    QPointer<WidgetWindowBackend> self(this);
    // Runs once control is back in the event loop; the guard covers a backend destroyed by then.
    QTimer::singleShot(0, this, [self] { if (self) self->noticeFrame(); });
}

void WidgetWindowBackend::startDragging()
{
    // The native window handle does not exist until the window has been created, so an earlier
    // call does nothing. The window system carries out the move itself, and its Move events come
    // back through eventFilter().
    if (window_ && window_->windowHandle()) window_->windowHandle()->startSystemMove();
}

bool WidgetWindowBackend::eventFilter(QObject* o, QEvent* e)
{
    if (o == window_ && shown_) {
        switch (e->type()) {
        case QEvent::Move: moveTimer_.start(); noticeFrame(); break;
        case QEvent::Resize: resizeTimer_.start(); noticeFrame(); break;
        case QEvent::Show: noticeFrame(); break;
        // A filter runs before the window handles the event, so closing() is emitted before the
        // close has been accepted or refused. The filter itself does not consume the event.
        case QEvent::Close: Q_EMIT closing(); break;
        default: break;
        }
    }
    return WindowBackend::eventFilter(o, e);
}

std::unique_ptr<Sharer> makeDesktopSharer() { return std::make_unique<DesktopSharer>(); }

void installDesktopPlatform(QWidget* window)
{
    // The core defaults go in first so that they cannot replace the widget seams set below.
    Platform::installCoreDefaults();
    Platform::setWindow(std::make_unique<WidgetWindowBackend>(window));
    Platform::setSharer(makeDesktopSharer());
    Platform::setPicker(std::make_unique<DesktopPicker>());
}

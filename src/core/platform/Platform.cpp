/*
 * Keeps one replaceable implementation for each desktop service and hands it out by reference. A
 * getter looks in a shared record of slots and fills an empty slot with a default: a working one
 * for URLs, file reveal, package data and quitting, an inert one for sharing, pickers and the
 * window. A setter destroys the slot's earlier object, so callers must not keep a reference across
 * it. Showing a file is asynchronous: D-Bus first, then xdg-open, and a failure of both ends in
 * reportFailure, which checks the quiet paths before it calls the handler. There is no locking, so
 * use from several threads needs care by the caller.
 */
#include "core/platform/Platform.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMetaObject>
#include <QHash>
#include <QProcess>
#include <QTimer>
#include "core/l10n/Tx.h"

namespace {
class DesktopUrlOpener : public UrlOpener {
public:
    bool canOpen(const QUrl& url) override
    {
        // A text such as "notes.txt" parses as a relative URL without a scheme and is refused
        // here.
        if (!url.isValid() || url.scheme().isEmpty()) return false;
        // On the desktop every scheme goes to xdg-open; only local files need to exist.
        return !url.isLocalFile() || QFileInfo::exists(url.toLocalFile());
    }
    bool open(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

// The freedesktop file-manager interface selects the file in its folder; without it the
// folder is opened. No shell is involved, so a path cannot become a command.
class DBusFileRevealer : public FileRevealer {
public:
    // Returns before the outcome is known; the answer arrives through the event loop, so a caller
    // learns of a failure only from the failure handler.
    void reveal(const QString& path) override
    {
        const QFileInfo info(path);
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            openFolder(path);
            return;
        }
        QDBusMessage msg = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        // ShowItems takes a list of URIs and a startup id. The path is made absolute first because
        // another process cannot resolve it against this program's working folder.
        msg << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString()} << QString();
        // After 5 seconds without a reply the call ends in an error, so a silent file manager
        // leads to the fallback just as a missing one does.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(msg, 5000));
        // The lambda keeps its own copy of the path, since reveal() has returned by then. The
        // watcher has no parent and is inside its own signal here, hence deleteLater rather than
        // delete.
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [path](QDBusPendingCallWatcher* w) {
            if (w->isError()) openFolder(path);
            w->deleteLater();
        });
    }

private:
    // The folder through the desktop's opener (xdg-open), whose exit status says whether
    // anything opened it; the path is one argument, never shell text.
    static void openFolder(const QString& path)
    {
        // The containing folder: "/home/me/a.txt" gives "/home/me", and a folder "/home/me/docs"
        // gives its parent "/home/me" too.
        const QString folder = QFileInfo(path).absolutePath();
        auto* opener = new QProcess;
        opener->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A process that fails to start never emits finished, so this handler reports and frees
        // it. A crash emits both signals; it is left to the finished handler, or it would be
        // reported twice.
        QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, path](QProcess::ProcessError e) {
            if (e != QProcess::FailedToStart) return;
            reportFailure(path, tx("No file manager is available to show the file (%1)", "没有可显示该文件的文件管理器（%1）")
                                    .arg(opener->errorString()));
            opener->deleteLater();
        });
        QObject::connect(opener, &QProcess::finished, opener, [opener, path](int code, QProcess::ExitStatus status) {
            // After a crash the exit code means nothing, so the exit status is tested as well.
            if (status != QProcess::NormalExit || code != 0)
                reportFailure(path, tx("No file manager could show the file (xdg-open ended with %1)", "没有文件管理器能显示该文件（xdg-open 返回 %1）")
                                        .arg(code));
            opener->deleteLater();
        });
        opener->start(QStringLiteral("xdg-open"), {folder});
    }
};

class BuildPackageInfo : public PackageInfo {
public:
    QString version() override { return QStringLiteral(KIVEL_VERSION); }
    // The part after the last dot: "1.4.27" gives "27". A version without a dot is returned whole.
    QString buildNumber() override { return QStringLiteral(KIVEL_VERSION).section(QLatin1Char('.'), -1); }
};

class CoreQuitter : public AppQuitter {
public:
    // Queued, so the caller's code finishes before the event loop handles the quit, even when
    // called from the main thread.
    void quit() override { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); }
};

// Seams the application has not installed: they do nothing and say so.
class NoSharer : public Sharer {
public:
    ShareStatus shareFiles(const QList<ShareFile>&, const QString&, const QString&) override { return ShareStatus::unavailable; }
    ShareStatus shareText(const QString&, const QString&) override { return ShareStatus::unavailable; }
};
// Answers as if the user had cancelled, so callers need no separate case for a missing picker.
class NoPicker : public FilePicker {
public:
    std::optional<QString> pickFile(const QString&, const QStringList&, const QString& = QString()) override { return std::nullopt; }
    QStringList pickFiles(const QString&, const QStringList&) override { return {}; }
    std::optional<QString> pickImage(const QString&) override { return std::nullopt; }
    std::optional<QString> pickVideo(const QString&) override { return std::nullopt; }
    std::optional<QString> pickSaveFile(const QString&, const QString&) override { return std::nullopt; }
    std::optional<QString> pickDirectory(const QString&, const QString&) override { return std::nullopt; }
};
// Remembers what is set so that it reads back, starting at 400 by 800, but moves no real window
// and emits none of the events.
class NoWindow : public WindowBackend {
public:
    QSize size() override { return size_; }
    QPoint position() override { return pos_; }
    void setSize(const QSize& s) override { size_ = s; }
    void setPosition(const QPoint& p) override { pos_ = p; }
    void center() override {}
    void setAlwaysOnTop(bool v) override { onTop_ = v; }
    bool isAlwaysOnTop() override { return onTop_; }
    void showAndFocus() override {}
    void startDragging() override {}

private:
    QSize size_{400, 800};
    QPoint pos_;
    bool onTop_ = false;
};

struct Seams {
    std::unique_ptr<UrlOpener> urls;
    std::unique_ptr<FileRevealer> revealer;
    std::unique_ptr<Sharer> sharer;
    std::unique_ptr<FilePicker> picker;
    std::unique_ptr<PackageInfo> package;
    std::unique_ptr<WindowBackend> window;
    std::unique_ptr<AppQuitter> quitter;
};
// Built on first use, so a setter or getter works even while other static objects are being
// initialised.
Seams& seams()
{
    static Seams s;
    return s;
}
// Fills an empty slot once and returns the same object until a setter replaces it.
template<typename T, typename Default>
T& seamOr(std::unique_ptr<T>& slot)
{
    if (!slot) slot = std::make_unique<Default>();
    return *slot;
}
}

// Returned by reference so that the application can assign its handler; it is empty until then.
FileRevealer::FailureHandler& FileRevealer::onFailure()
{
    static FailureHandler handler;
    return handler;
}

namespace {
// Paths being shown quietly: the failure comes later (the file manager or its opener answers).
QHash<QString, int>& quietPaths()
{
    // The value counts the requests still open for a path, because two quiet requests for one file
    // can overlap.
    static QHash<QString, int> q;
    return q;
}
// The 5 second bus timeout and the run of xdg-open have to fit in this time; a failure that comes
// later is passed to the handler.
constexpr int kQuietAnswerMs = 30000;
}

void FileRevealer::revealQuietly(const QString& path)
{
    // Marked before reveal() is called, because a revealer may report its failure during that
    // call.
    ++quietPaths()[path];
    // Each request takes back its own count. Two requests 10 seconds apart give 2, drop to 1 at 30
    // seconds, and the entry goes at 40. The timer needs a running event loop.
    QTimer::singleShot(kQuietAnswerMs, [path] {
        auto it = quietPaths().find(path);
        if (it != quietPaths().end() && --*it <= 0) quietPaths().erase(it);
    });
    Platform::revealer().reveal(path);
}

void FileRevealer::reportFailure(const QString& path, const QString& reason)
{
    qWarning().noquote() << "Showing a file failed:" << reason;
    // The mark belongs to the path text, not to one request, so a revealer must report the same
    // text it was given.
    if (quietPaths().contains(path)) return;
    // Calling an empty std::function throws, so the handler is tested first.
    if (onFailure()) onFailure()(path, reason);
}

UrlOpener& Platform::urls() { return seamOr<UrlOpener, DesktopUrlOpener>(seams().urls); }
FileRevealer& Platform::revealer() { return seamOr<FileRevealer, DBusFileRevealer>(seams().revealer); }
Sharer& Platform::sharer() { return seamOr<Sharer, NoSharer>(seams().sharer); }
FilePicker& Platform::picker() { return seamOr<FilePicker, NoPicker>(seams().picker); }
PackageInfo& Platform::package() { return seamOr<PackageInfo, BuildPackageInfo>(seams().package); }
WindowBackend& Platform::window() { return seamOr<WindowBackend, NoWindow>(seams().window); }
AppQuitter& Platform::quitter() { return seamOr<AppQuitter, CoreQuitter>(seams().quitter); }

// Passing null to a setter empties the slot, and the next getter call builds the default again.
void Platform::setUrls(std::unique_ptr<UrlOpener> v) { seams().urls = std::move(v); }
void Platform::setRevealer(std::unique_ptr<FileRevealer> v) { seams().revealer = std::move(v); }
void Platform::setSharer(std::unique_ptr<Sharer> v) { seams().sharer = std::move(v); }
void Platform::setPicker(std::unique_ptr<FilePicker> v) { seams().picker = std::move(v); }
void Platform::setPackage(std::unique_ptr<PackageInfo> v) { seams().package = std::move(v); }
void Platform::setWindow(std::unique_ptr<WindowBackend> v) { seams().window = std::move(v); }
void Platform::setQuitter(std::unique_ptr<AppQuitter> v) { seams().quitter = std::move(v); }

// Overwrites these four slots whatever they hold, so replacements for them must be set afterwards.
// The sharer, picker and window slots are left as they are.
void Platform::installCoreDefaults()
{
    setUrls(std::make_unique<DesktopUrlOpener>());
    setRevealer(std::make_unique<DBusFileRevealer>());
    setPackage(std::make_unique<BuildPackageInfo>());
    setQuitter(std::make_unique<CoreQuitter>());
}

#pragma once
#include <QList>
#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

// The seams between the application and the desktop. Code calls them through Platform; the
// application installs the real ones at start-up, tests install recording doubles
// (tests/support/RecordingPlatform.h), so no test opens a browser, a file dialog or quits.

// Opens web addresses and mailto: links in the user's programs.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool canOpen(const QUrl& url) = 0;
    virtual bool open(const QUrl& url) = 0;
};

// Shows a file in the desktop file manager. It never throws; when nothing could show the file
// (no file manager answers, no program opens its folder) it tells `onFailure()`, which the
// application turns into an error toast that gives the folder.
class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    virtual void reveal(const QString& path) = 0;
    using FailureHandler = std::function<void(const QString& path, const QString& reason)>;
    static FailureHandler& onFailure();
    // Shows `path` with a failure only logged, not told: for a file the user did not ask to see.
    static void revealQuietly(const QString& path);

protected:
    static void reportFailure(const QString& path, const QString& reason);
};

struct ShareFile {
    QString path;
    QString name;     // display name; empty = the file's own name
    QString mimeType; // empty = unknown
};

enum class ShareStatus { success, dismissed, unavailable };

// Hands files or text to the user's other programs. Linux has no share sheet: files are
// saved where the user chooses, text goes to the clipboard.
class Sharer {
public:
    virtual ~Sharer() = default;
    virtual ShareStatus shareFiles(const QList<ShareFile>& files, const QString& subject, const QString& text) = 0;
    virtual ShareStatus shareText(const QString& text, const QString& subject) = 0;
    // Where the last successful shareFiles put the files, on platforms where sharing a file is
    // saving it (the desktop); empty where the files went to another program.
    virtual QStringList savedFiles() const { return {}; }
    // Whether the last shareFiles, unable to hand over the files, shared only its text.
    virtual bool sharedTextOnly() const { return false; }
};

// File and image choosers. Filters use the Qt form "Images (*.png *.jpg)"; nothing = cancelled.
class FilePicker {
public:
    virtual ~FilePicker() = default;
    // `startIn`: the folder the chooser opens in; empty = wherever the desktop chooses.
    virtual std::optional<QString> pickFile(const QString& title, const QStringList& filters, const QString& startIn = QString()) = 0;
    virtual QStringList pickFiles(const QString& title, const QStringList& filters) = 0;
    virtual std::optional<QString> pickImage(const QString& title) = 0;
    virtual std::optional<QString> pickVideo(const QString& title) = 0;
    virtual std::optional<QString> pickSaveFile(const QString& title, const QString& suggestedName) = 0;
    // `startIn`: the folder the chooser opens in; empty = wherever the desktop chooses.
    virtual std::optional<QString> pickDirectory(const QString& title, const QString& startIn = QString()) = 0;
};

class PackageInfo {
public:
    virtual ~PackageInfo() = default;
    virtual QString version() = 0;
    virtual QString buildNumber() = 0;
};

// The one application window as the window manager sees it. Events: `closing` (before the
// window goes), `resizeEnded` and `moveEnded` (after the user has stopped moving it),
// `frameChanged` (the window manager put its frame round the window, or changed it).
class WindowBackend : public QObject {
    Q_OBJECT
public:
    // The size is the window's own area, without the frame; the position is the frame's top
    // left corner.
    virtual QSize size() = 0;
    virtual QPoint position() = 0;
    // The window manager's title bar and borders round the window's own area; none before the
    // window is first shown, or without a window manager.
    virtual QMargins frameMargins() { return QMargins(); }
    virtual void setSize(const QSize& size) = 0;
    virtual void setPosition(const QPoint& topLeft) = 0;
    virtual void center() = 0;
    virtual void setAlwaysOnTop(bool onTop) = 0;
    virtual bool isAlwaysOnTop() = 0;
    virtual void showAndFocus() = 0;
    // Starts moving the window with the pointer (the drag strip calls it on a press).
    virtual void startDragging() = 0;
Q_SIGNALS:
    void closing();
    void resizeEnded();
    void moveEnded();
    void frameChanged();
};

class AppQuitter {
public:
    virtual ~AppQuitter() = default;
    virtual void quit() = 0;
};

class Platform {
public:
    static UrlOpener& urls();
    static FileRevealer& revealer();
    static Sharer& sharer();
    static FilePicker& picker();
    static PackageInfo& package();
    static WindowBackend& window();
    static AppQuitter& quitter();

    static void setUrls(std::unique_ptr<UrlOpener> v);
    static void setRevealer(std::unique_ptr<FileRevealer> v);
    static void setSharer(std::unique_ptr<Sharer> v);
    static void setPicker(std::unique_ptr<FilePicker> v);
    static void setPackage(std::unique_ptr<PackageInfo> v);
    static void setWindow(std::unique_ptr<WindowBackend> v);
    static void setQuitter(std::unique_ptr<AppQuitter> v);

    // The real seams that need no widgets (URLs, reveal, package, quit).
    static void installCoreDefaults();
};

#pragma once
// Recording doubles of every platform seam. Every test starts with them installed, so no
// test opens a browser or a file dialog, moves a real window or quits the test program.
// Reach them through RecordingPlatform::... to script answers and read what was asked.
#include "core/platform/Platform.h"

#include <QList>
#include <QStringList>
#include <QUrl>
#include <stdexcept>

class RecordingUrlOpener : public UrlOpener {
public:
    bool canOpen(const QUrl& url) override { asked << url; return openable; }
    bool open(const QUrl& url) override { opened << url; return openable; }
    bool openable = true;
    QList<QUrl> asked, opened;
};

class RecordingRevealer : public FileRevealer {
public:
    void reveal(const QString& path) override
    {
        revealed << path;
        if (failure) reportFailure(path, *failure);
    }
    QStringList revealed;
    std::optional<QString> failure; // nothing could show the file, for this reason
};

class RecordingSharer : public Sharer {
public:
    ShareStatus shareFiles(const QList<ShareFile>& files, const QString& subject, const QString& text) override
    {
        sharedFiles << files;
        subjects << subject;
        texts << text;
        return status;
    }
    ShareStatus shareText(const QString& text, const QString& subject) override
    {
        texts << text;
        subjects << subject;
        return status;
    }
    QStringList savedFiles() const override { return saved; }
    QStringList saved; // what a desktop sharer would report it saved
    ShareStatus status = ShareStatus::success;
    QList<QList<ShareFile>> sharedFiles;
    QStringList subjects, texts;
};

// Answers pickers from a queue (empty queue = the user cancels); with `failure` set, the
// next pick throws it, as a desktop whose file dialog cannot open does.
class RecordingPicker : public FilePicker {
public:
    std::optional<QString> pickFile(const QString& title, const QStringList&, const QString& startIn = QString()) override
    {
        openDirs << startIn;
        return next(title);
    }
    QStringList pickFiles(const QString& title, const QStringList&) override
    {
        titles << title;
        failIfTold();
        return multiAnswers.isEmpty() ? QStringList() : multiAnswers.takeFirst();
    }
    std::optional<QString> pickImage(const QString& title) override { return next(title); }
    std::optional<QString> pickVideo(const QString& title) override { return next(title); }
    std::optional<QString> pickSaveFile(const QString& title, const QString& suggested) override
    {
        suggestedNames << suggested;
        return next(title);
    }
    std::optional<QString> pickDirectory(const QString& title, const QString& startIn = QString()) override
    {
        startDirs << startIn;
        return next(title);
    }

    QStringList answers; // one per pick; "" = cancelled
    QList<QStringList> multiAnswers;
    QStringList titles, suggestedNames, startDirs;
    QStringList openDirs; // where each pickFile was asked to open
    QString failure;

private:
    void failIfTold()
    {
        if (failure.isEmpty()) return;
        const std::string what = failure.toStdString();
        failure.clear();
        throw std::runtime_error(what);
    }
    std::optional<QString> next(const QString& title)
    {
        titles << title;
        failIfTold();
        if (answers.isEmpty()) return std::nullopt;
        const QString a = answers.takeFirst();
        return a.isEmpty() ? std::nullopt : std::optional<QString>(a);
    }
};

class FixedPackageInfo : public PackageInfo {
public:
    QString version() override { return versionText; }
    QString buildNumber() override { return build; }
    QString versionText = QStringLiteral("1.2.3");
    QString build = QStringLiteral("45");
};

class RecordingWindow : public WindowBackend {
    Q_OBJECT
public:
    QSize size() override { return size_; }
    QPoint position() override { return pos_; }
    QMargins frameMargins() override { return frame_; }
    void setSize(const QSize& s) override { size_ = s; calls << QStringLiteral("setSize"); }
    void setPosition(const QPoint& p) override { pos_ = p; calls << QStringLiteral("setPosition"); }
    void center() override { centered = true; pos_ = QPoint((1920 - size_.width()) / 2, (1080 - size_.height()) / 2); calls << QStringLiteral("center"); }
    void setAlwaysOnTop(bool v) override { onTop = v; calls << QStringLiteral("setAlwaysOnTop"); }
    bool isAlwaysOnTop() override { return onTop; }
    void showAndFocus() override { shown = true; calls << QStringLiteral("showAndFocus"); }
    void startDragging() override { drags++; }

    // The user moves or resizes the window, or closes it.
    void userMoves(QPoint p) { pos_ = p; Q_EMIT moveEnded(); }
    void userResizes(QSize s) { size_ = s; Q_EMIT resizeEnded(); }
    void userCloses() { Q_EMIT closing(); }
    // The window manager puts its frame round the window (or changes it).
    void framed(QMargins m) { frame_ = m; Q_EMIT frameChanged(); }

    QSize size_{800, 600};
    QPoint pos_{0, 0};
    QMargins frame_;
    bool onTop = false, centered = false, shown = false;
    int drags = 0;
    QStringList calls;
};

class RecordingQuitter : public AppQuitter {
public:
    void quit() override { ++quits; }
    int quits = 0;
};

struct RecordingPlatform {
    static void install();
    static RecordingUrlOpener& urls();
    static RecordingRevealer& revealer();
    static RecordingSharer& sharer();
    static RecordingPicker& picker();
    static FixedPackageInfo& package();
    static RecordingWindow& window();
    static RecordingQuitter& quitter();
};

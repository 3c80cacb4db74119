#pragma once
// Shared by the media widget tests: the program runs against its own PulseAudio server
// (tests/support/with-pulse.sh) and plays the committed fixtures of tests/data/media.
#include "core/store/PathUtils.h"
#include "ui/media/MediaFeature.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QString>
#include <gtest/gtest.h>

inline QString mediaFixture(const char* name) { return QStringLiteral(KIVEL_TEST_DATA_DIR "/media/") + QString::fromLatin1(name); }

inline QByteArray fixtureBytes(const char* name)
{
    QFile f(mediaFixture(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

// A copy of a fixture in the documents folder; its stored path ("rel://<name>").
inline QString storedCopy(const char* fixture, const QString& name)
{
    const QString target = QDir(PathUtils::documentsPath()).filePath(name);
    QFile::remove(target);
    EXPECT_TRUE(QFile::copy(mediaFixture(fixture), target));
    return QStringLiteral("rel://") + name;
}

// A one-colour picture in the documents folder; its stored path.
inline QString storedPicture(const QString& name, QColor color, QSize size = {40, 30})
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(color);
    EXPECT_TRUE(img.save(QDir(PathUtils::documentsPath()).filePath(name)));
    return QStringLiteral("rel://") + name;
}

// Colours are compared with room for scaling and video decoding.
inline bool near(QColor a, QColor b, int tolerance = 30)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

class MediaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MediaFeature::chooseBackend();
        PathUtils::init();
    }
};

// The playback streams the private sound server has now.
inline int soundServerStreams()
{
    QProcess p;
    p.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
    if (!p.waitForFinished(20000) || p.exitCode() != 0) return -1;
    int n = 0;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty()) ++n;
    return n;
}

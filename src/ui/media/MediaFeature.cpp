#include "ui/media/MediaFeature.h"

#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/common/LazyModule.h"
#include "core/l10n/Tx.h"
#include "core/media/TtsService.h"
#include "ui/media/VoiceCallPage.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>

namespace {
MediaFeature::Module& provided()
{
    static MediaFeature::Module m;
    return m;
}

QStringList modulePaths()
{
    QStringList paths;
    // Installed, the module beside the installed libraries comes first: never a build tree's.
    if (const QString dir = AppPaths::installedLibraryDir(); !dir.isEmpty()) paths << dir + QStringLiteral("/libkivel_media.so");
#ifdef KIVEL_MEDIA_MODULE_PATH
    paths << QStringLiteral(KIVEL_MEDIA_MODULE_PATH);
#endif
    paths << QCoreApplication::applicationDirPath() + QStringLiteral("/libkivel_media.so");
    return paths;
}

bool moduleFileExists()
{
    for (const QString& path : modulePaths())
        if (QFileInfo::exists(path)) return true;
    return false;
}

// The module, loaded now if it is not yet; a module that is there but does not load is a
// failure of the action that asked for it.
const MediaFeature::Module& loaded()
{
    if (!MediaFeature::loadModule()) throw KivelError(tx("Sound and video could not be loaded", "无法加载声音与视频组件"));
    return provided();
}
}

void MediaFeature::chooseBackend()
{
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

void MediaFeature::provide(Module module) { provided() = std::move(module); }

bool MediaFeature::moduleLoaded() { return bool(provided().speechPlayer); }

bool MediaFeature::loadModule() { return LazyModule::load(modulePaths(), moduleLoaded, QStringLiteral("media")); }

void MediaFeature::install()
{
    chooseBackend();
    TtsService::installAsSpeechAudio();
    // The chat screen's "voice" action (its menu entry and app-bar button) opens the call.
    ChatDetailPage::setSidePage(QStringLiteral("voice"), [](ChatDetailPage& screen) -> QWidget* {
        const Json& record = screen.chatRecord();
        return new VoiceCallPage(record, record.is_object() ? record.value("api", Json::object()) : Json::object());
    });
    // Without the module installed, players stay the core's own that refuse to play and the
    // call has no microphone.
    if (!moduleLoaded() && !moduleFileExists()) {
        qWarning().noquote() << "The media module is missing:" << modulePaths().join(QStringLiteral(", "));
        return;
    }
    SpeechPlayers::setFactory([] { return loaded().speechPlayer(); });
    AudioFilePlayers::setFactory([] { return loaded().audioFilePlayer(); });
    VoiceActivityDetectors::setFactory([] { return loaded().detector(); });
    ChatDetailPage::setVideoFactory([](const QString& source, const QString& fallback, double opacity, QWidget* parent) {
        // No video (the picture behind it stays) rather than a chat screen that fails to open.
        if (!loadModule()) return std::unique_ptr<ChatVideoView>();
        return provided().video(source, fallback, opacity, parent);
    });
}

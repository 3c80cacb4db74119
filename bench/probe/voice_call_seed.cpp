// Seeds the data folders of the current environment (HOME / XDG_*) with what a voice-call
// run needs: one account whose every address is `argv[1]`, one role with a voice, and one
// one-to-one chat with that role whose app bar carries the voice-call button.
#include "core/common/AppPaths.h"
#include "core/common/Json.h"
#include "core/store/PathUtils.h"
#include "core/store/StorageService.h"

#include <QCoreApplication>
#include <QDateTime>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kivel"));
    PathUtils::init();
    if (argc < 2) {
        std::fprintf(stderr, "usage: voice_call_seed BASE_URL\n");
        return 2;
    }
    const std::string base = argv[1];
    const Json api{{"id", "voice-acc"},      {"name", "Loopback"},       {"apiSpec", "openai"}, {"apiBaseUrl", base},
                   {"apiKey", "sk-local"},   {"chatModel", "fake-chat"}, {"speechModel", "tts-1"},
                   {"asrModel", "whisper-1"}, {"isActive", "true"}};
    const Json role{{"id", "role-mira"},
                    {"name", "Mira"},
                    {"desp", "{{char}} is a friendly lighthouse keeper who answers in short sentences."},
                    {"language_params", "voice=alloy"}};
    StorageService storage;
    storage.saveApiConfigs(Json::array({api}));
    storage.saveRoleConfigs(Json::array({role}));
    const QString now = QDateTime::currentDateTime().toString(Qt::ISODate);
    Json chat{{"id", "chat-voice-1"},
              {"title", "Mira"},
              {"created_at", ss(now)},
              {"updated_at", ss(now)},
              {"is_group_chat", false},
              {"role", role},
              {"mask", Json::object()},
              {"api", api},
              {"role_play_enabled", true},
              {"stream_enabled", true},
              {"pinned_buttons", Json::array({"voice", "management"})},
              {"messages", Json::array()}};
    storage.saveChatRecord(chat);
    std::printf("seeded %s\n", qPrintable(AppPaths::documentsDir()));
    return 0;
}

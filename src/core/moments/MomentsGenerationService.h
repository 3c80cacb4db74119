#pragma once
// Turns the recent messages of one role's chat into new moments with one model call: the
// moment template filled with the role and the chat, a JSON list of posts back, each post a
// display time between the role's newest moment (or one day ago) and now, and, when
// switched on, a photo-search picture. Nothing is stored here.
#include "core/ai/AIService.h"
#include "core/ai/ApiConfig.h"
#include "core/common/Json.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class StorageService;

class MomentsGenerationService {
public:
    MomentsGenerationService() = delete;

    // `messages` oldest first. Moment maps in the order of the reply; [] when the model
    // proposes nothing and on any failure (logged).
    static QCoro::Task<Json> generateMoments(ApiConfig api, Json messages, bool enableImages, Json role,
                                             std::shared_ptr<AIService> ai, QString unsplashAccessKey);
    // The same, with why no moment came: the failure's text, or what was wrong with the reply
    // ("" when moments came).
    struct Generated {
        Json moments = Json::array();
        QString failure;
    };
    static QCoro::Task<Generated> generate(ApiConfig api, Json messages, bool enableImages, Json role,
                                           std::shared_ptr<AIService> ai, QString unsplashAccessKey);

    struct Post {
        QString content;
        QString searchKeywords;
    };
    // The reply after unwrapping a code fence: a list of {content, search_keywords} texts, or
    // none when it is not one.
    static std::optional<std::vector<Post>> parseReply(const QString& reply);
    // One line "<speaker>: <text>" per message, think and fake-reasoning blocks removed.
    static QString buildChatHistory(const Json& messages, const Json& role);
    static QString modelName(const ApiConfig& api);
    // `count` times, newest first, each in [start, now] where start is the later of the role's
    // newest moment and one day ago.
    static std::vector<QDateTime> generateMomentTimes(StorageService& storage, const QString& roleKey, int count);
    static QString roleKey(const Json& role); // id, else name, else "unknown"
};

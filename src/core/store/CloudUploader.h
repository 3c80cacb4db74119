#pragma once
#include "core/common/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

// The cloud sync client as the automatic upload of a chat's messages uses it. The cloud
// subsystem registers its implementation at start-up; while none is registered nothing is
// uploaded. None of the operations raises.
class CloudUploader {
public:
    virtual ~CloudUploader() = default;

    // Reads the configured address, account key and encryption material afresh.
    virtual QCoro::Task<void> init() = 0;
    // A client, an encryption key and the encryption parameters are all present.
    virtual bool isReady() const = 0;
    virtual QCoro::Task<bool> checkChatExists(const QString& chatId) = 0;
    // Sends messages in the sync form; gives the number the server confirmed (0 on failure).
    virtual QCoro::Task<int> syncMessages(const QString& chatId, const Json& messages) = 0;

    static std::shared_ptr<CloudUploader> instance();
    static void setInstance(std::shared_ptr<CloudUploader> uploader);
};

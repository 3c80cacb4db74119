#pragma once
// The system's key store as it answers without a keyring (no D-Bus session, or a bus without a
// Secret Service): every call fails with its own words.
#include "core/cloud/SecretStore.h"
#include "core/common/KivelError.h"

#include <QString>
#include <optional>

struct NoKeyring : SecretStore {
    static QString said() { return QStringLiteral("Secure key store failed: Cannot autolaunch D-Bus without X11 $DISPLAY"); }
    QCoro::Task<std::optional<QString>> read(QString) override
    {
        throw KivelError(said());
        co_return std::nullopt;
    }
    QCoro::Task<void> write(QString, QString) override
    {
        throw KivelError(said());
        co_return;
    }
    QCoro::Task<void> remove(QString) override
    {
        throw KivelError(said());
        co_return;
    }
};

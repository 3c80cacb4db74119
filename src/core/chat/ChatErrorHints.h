#pragma once
// The error toast of a failed chat request: a hint that names the probable cause from the
// failure's text (key, quota, network, model), or the caller's prefix. No hint shows any
// character of a key: every key of the account and of the stored accounts, every "key="
// value and every Bearer token in the failure's text is replaced by "***".
#include "core/ai/ApiConfig.h"

#include <QString>

class ChatErrorHints {
public:
    ChatErrorHints() = delete;
    enum class Kind { key, quota, network, model, none };
    static Kind classify(const QString& failure);
    // The toast text for `failure` of a request made with `api`.
    static QString message(const QString& failure, const ApiConfig& api, const QString& prefix);
    // The toast text for a failure of this side (the store, the settings), where no hint about
    // the key or the account applies: the prefix and the failure's own words, without secrets.
    static QString localMessage(const QString& failure, const ApiConfig& api, const QString& prefix);
    // The failure's text without secrets.
    static QString scrub(const QString& text, const ApiConfig& api);
};

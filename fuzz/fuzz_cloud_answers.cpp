// The cloud service's answers: the chat list and the messages, decrypted under the key the
// seeds were made with (PBKDF2 of "pw" over "salt-salt-salt-s", 1000 rounds), and the count a
// sync reports; base64 is read strictly.
#include "FuzzSupport.h"
#include "core/cloud/CloudSyncService.h"
#include "core/cloud/E2eeCrypto.h"
#include "core/common/JsonInput.h"

namespace {
QByteArray g_key;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzInitQt();
    g_key = E2eeCrypto::pbkdf2HmacSha256("pw", "salt-salt-salt-s", 1000);
    FUZZ_CHECK_EARLY(g_key.size() == 32);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    const Json answer = JsonInput::tryParse(bytes);
    if (!answer.is_discarded()) {
        const Json chats = CloudSyncService::chatsOf(answer, g_key);
        FUZZ_CHECK(chats.is_array());
        for (const Json& c : chats) {
            FUZZ_CHECK(c.is_object() && c["id"].is_string() && c["title"].is_string());
            FUZZ_CHECK(c["record"].is_null() || c["record"].is_object());
        }
        const Json messages = CloudSyncService::messagesOf(answer, g_key);
        FUZZ_CHECK(messages.is_array());
        for (const Json& m : messages) FUZZ_CHECK(m.is_object() && m["content"].is_string());
        FUZZ_CHECK(CloudSyncService::syncedCountOf(answer) >= 0);
    }
    bool ok = false;
    const QString text = QString::fromLatin1(bytes);
    const QByteArray decoded = E2eeCrypto::fromBase64Strict(text, &ok);
    if (ok) {
        // Padded standard base64: four characters for every three bytes, in full.
        FUZZ_CHECK(text.size() % 4 == 0 && !text.isEmpty());
        const qsizetype pad = text.endsWith(QLatin1String("==")) ? 2 : text.endsWith(QLatin1Char('=')) ? 1 : 0;
        FUZZ_CHECK(decoded.size() == text.size() / 4 * 3 - pad);
    } else {
        FUZZ_CHECK(decoded.isEmpty());
    }
    return 0;
}

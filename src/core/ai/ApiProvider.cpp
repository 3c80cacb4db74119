/*
 * Holds the built-in provider presets and copies a chosen one into the configuration form. The
 * list is built once under a mutex, at the first call that needs it, and then shared: the short
 * list copies entries out of it, while a lookup by id points straight into it. The labels go
 * through tx during that build, so a later language change does not reach them. Filling the form
 * walks a fixed key list instead of the preset's own keys, which keeps entries such as the id,
 * name and model list out of the account.
 */
#include "core/ai/ApiProvider.h"

#include "core/common/TestReset.h"
#include "core/l10n/Tx.h"

#include <memory>
#include <mutex>

namespace {

// A null `presets` means not built yet; the mutex guards the pointer, not later reads of the list.
struct Table {
    std::mutex mutex;
    std::unique_ptr<QList<ApiProviderPreset>> presets;
};

Table& table()
{
    // The table is allocated once and never deleted, so the pointer captured by the reset function
    // stays valid until the process ends.
    static Table* t = [] {
        auto* created = new Table;
        TestReset::add([created] {
            std::lock_guard lock(created->mutex);
            // The next call of providers() builds a new list, with labels in the language of that
            // moment. References and pointers into the old list dangle from here on.
            created->presets.reset();
        });
        return created;
    }();
    return *t;
}

// Collects the pairs into one JSON object. A key given twice would keep its last value.
Json preset(std::initializer_list<std::pair<const char*, Json>> entries)
{
    Json p = Json::object();
    for (const auto& [key, value] : entries) p[key] = value;
    return p;
}

Json texts(const QString& s) { return ss(s); }

QList<ApiProviderPreset> build()
{
    // These labels are translated once here and repeated in several presets below.
    const std::string apply = ss(tx("Apply Key", "申请API密钥"));
    const std::string registerForToken = ss(tx("Register and get token", "注册送Token"));
    const std::string download = ss(tx("Download", "下载安装"));
    // Local servers run on the user's own computer, whose address only the user knows.
    const QString localHost = tx("<YourComputerIP>", "<改成电脑的IP>");

    QList<ApiProviderPreset> list;
    // The empty embeddingModel and speechModel clear those form fields, while asrModel and
    // visionModel, which this preset lacks, keep what the form already holds. Without an `area` it
    // stays out of the short list.
    list << preset({
        {"id", "gemini"},
        {"name", "Gemini"},
        {"apiSpec", "gemini"},
        {"models", Json::array({"gemini-2.0-flash", "gemini-2.0-flash-exp", "gemini-2.0-flash-lite",
                                "gemini-2.0-flash-lite-preview-02-05", "gemini-2.5-pro-preview-03-25",
                                "gemini-2.5-pro-exp-03-25"})},
        {"apiBaseUrl", "https://generativelanguage.googleapis.com/v1beta"},
        {"keyApplyUrl", "https://aistudio.google.com/app/apikey"},
        {"keyApplyText", apply},
        {"chatModel", "gemini-2.0-flash-exp"},
        {"embeddingModel", ""},
        {"speechModel", ""},
        {"imageModel", "imagen-3.0-generate-002"},
    });
    // The one preset with a vision model. It gives no visionApiUrl, so that field keeps its
    // content; when it is empty, ApiConfigs::forVision uses apiBaseUrl for vision calls too.
    list << preset({
        {"id", "siliconflow"},
        {"name", texts(tx("SiliconFlow", "硅基流动"))},
        {"apiSpec", "openai"},
        {"models", Json::array({"deepseek-ai/DeepSeek-R1", "deepseek-ai/DeepSeek-V3", "deepseek-ai/DeepSeek-V2.5",
                                "Qwen/Qwen2.5-32B-Instruct", "Qwen/Qwen2.5-72B-Instruct-128K",
                                "Qwen/Qwen2.5-14B-Instruct", "Qwen/Qwen2.5-7B-Instruct",
                                "Qwen/Qwen2.5-Coder-32B-Instruct", "Qwen/Qwen2.5-Coder-7B-Instruct",
                                "Pro/deepseek-ai/DeepSeek-R1", "Pro/deepseek-ai/DeepSeek-V3"})},
        {"apiBaseUrl", "https://api.siliconflow.cn/v1"},
        {"keyApplyUrl", "https://cloud.siliconflow.cn/account/ak"},
        {"keyApplyText", registerForToken},
        {"chatModel", "deepseek-ai/DeepSeek-V3"},
        {"visionModel", "Qwen/Qwen2.5-VL-72B-Instruct"},
        {"embeddingModel", "BAAI/bge-m3"},
        {"speechModel", "FunAudioLLM/CosyVoice2-0.5B"},
        {"speechModelParams", "voice=FunAudioLLM/CosyVoice2-0.5B:diana"},
        {"imageModel", "Kwai-Kolors/Kolors"},
        {"asrModel", "FunAudioLLM/SenseVoiceSmall"},
        {"area", "cn"},
    });
    // Only the embedding fields are cleared. Choosing this after SiliconFlow therefore leaves that
    // preset's speech, image and vision models in the form.
    list << preset({
        {"id", "deepseek"},
        {"name", texts(tx("DeepSeek·Official", "DeepSeek·深度探索"))},
        {"apiSpec", "openai"},
        {"models", Json::array({"deepseek-chat", "deepseek-reasoner"})},
        {"apiBaseUrl", "https://api.deepseek.com/v1"},
        {"keyApplyUrl", "https://platform.deepseek.com/api_keys"},
        {"keyApplyText", apply},
        {"chatModel", "deepseek-chat"},
        {"embeddingModel", ""},
        {"embeddingApiUrl", ""},
        {"area", "cn"},
    });
    list << preset({
        {"id", "volcengine-deepseek"},
        {"name", texts(tx("DeepSeek·Volcengine", "DeepSeek·火山引擎"))},
        {"apiSpec", "openai"},
        {"models", Json::array({"deepseek-v3-241226", "deepseek-r1-250120"})},
        {"apiBaseUrl", "https://ark.cn-beijing.volces.com/api/v3"},
        {"keyApplyUrl", "https://console.volcengine.com/ark"},
        {"keyApplyText", registerForToken},
        {"chatModel", "deepseek-v3-241226"},
        {"embeddingModel", ""},
        {"embeddingApiUrl", ""},
        {"area", "cn"},
    });
    // Sets an embedding model but empties embeddingApiUrl, so an address left by an earlier choice
    // is not paired with this model.
    list << preset({
        {"id", "openai"},
        {"name", "OpenAI"},
        {"apiSpec", "openai"},
        {"models", Json::array({"gpt-4o-mini", "gpt-4o", "o1-mini", "o3-mini"})},
        {"apiBaseUrl", "https://api.openai.com/v1"},
        {"keyApplyUrl", "https://platform.openai.com/api-keys"},
        {"keyApplyText", apply},
        {"chatModel", "gpt-4o-mini"},
        {"embeddingModel", "text-embedding-ada-002"},
        {"embeddingApiUrl", ""},
        {"speechModel", "tts-1"},
        {"speechModelParams", "voice=alloy"},
        {"imageModel", "dall-e-3"},
        {"asrModel", "whisper-1"},
    });
    list << preset({
        {"id", "claude"},
        {"name", "Claude"},
        {"apiSpec", "claude"},
        {"models", Json::array({"claude-3-5-sonnet-latest", "claude-3-7-sonnet-latest"})},
        {"apiBaseUrl", "https://api.anthropic.com/v1"},
        {"keyApplyUrl", "https://console.anthropic.com/settings/keys"},
        {"keyApplyText", apply},
        {"chatModel", "claude-3-5-sonnet-latest"},
        {"embeddingModel", ""},
        {"embeddingApiUrl", ""},
    });
    list << preset({
        {"id", "openerouter"},
        {"name", "OpenRouter"},
        {"apiSpec", "openai"},
        {"models", Json::array({"google/gemini-2.0-pro-exp-02-05:free", "qwen/qwq-32b:free", "deepseek/deepseek-r1:free",
                                "deepseek/deepseek-r1", "deepseek/deepseek-chat", "google/gemini-2.0-flash-001",
                                "anthropic/claude-3.5-sonnet", "anthropic/claude-3.7-sonnet", "openai/gpt-4o-mini",
                                "microsoft/wizardlm-2-8x22b", "gryphe/mythomax-l2-13b",
                                "mistralai/mistral-small-24b-instruct-2501", "nousresearch/hermes-3-llama-3.1-405b",
                                "meta-llama/llama-3.1-70b-instruct"})},
        {"apiBaseUrl", "https://openrouter.ai/api/v1"},
        {"keyApplyUrl", "https://openrouter.ai/settings/keys"},
        {"keyApplyText", apply},
        {"chatModel", "google/gemini-2.0-flash-001"},
        {"embeddingModel", ""},
        {"embeddingApiUrl", ""},
    });
    // `models` stays a list even with a single entry, the same shape as in the other presets.
    list << preset({
        {"id", "coze"},
        {"name", "Coze"},
        {"apiSpec", "coze"},
        {"models", Json::array({"bot"})},
        {"apiBaseUrl", "https://api.coze.cn/v3"},
        {"keyApplyUrl", "https://www.coze.cn/open/oauth/pats"},
        {"keyApplyText", ss(tx("Create", "创建"))},
        {"chatModel", "botid"}, // the user puts the bot id here
        {"area", "cn"},
    });
    list << preset({
        {"id", "ollama"},
        {"name", "Ollama"},
        {"apiSpec", "openai"},
        {"models", Json::array({"qwen2.5"})},
        {"apiBaseUrl", ss(QStringLiteral("http://%1:11434/v1").arg(localHost))},
        {"keyApplyUrl", "https://ollama.com/download"},
        {"keyApplyText", download},
        {"chatModel", "qwen2.5"},
        {"embeddingModel", "bge-m3"},
        {"area", "cn"},
    });
    // Uses the same address placeholder as Ollama with another port, but clears the embedding
    // model instead of setting one.
    list << preset({
        {"id", "lmstudio"},
        {"name", "LM Studio"},
        {"apiSpec", "openai"},
        {"models", Json::array({"qwen2.5-7b-1m"})},
        {"apiBaseUrl", ss(QStringLiteral("http://%1:1234/v1").arg(localHost))},
        {"keyApplyUrl", "https://lmstudio.ai/download"},
        {"keyApplyText", download},
        {"chatModel", "qwen2.5-7b-1m"},
        {"embeddingModel", ""},
        {"area", "cn"},
    });
    return list;
}

} // namespace

const QList<ApiProviderPreset>& ApiProvider::providers()
{
    Table& t = table();
    std::lock_guard lock(t.mutex);
    // Check and build happen under one lock, so two threads asking first at the same time still
    // get a single list. The returned reference outlives the lock, which works because the list is
    // not changed after it is built; only the reset function drops it.
    if (!t.presets) t.presets = std::make_unique<QList<ApiProviderPreset>>(build());
    return *t.presets;
}

QList<ApiProviderPreset> ApiProvider::shortList()
{
    // The entries are copies, so this list stays usable after a reset, unlike what providers() and
    // byId() return.
    QList<ApiProviderPreset> out;
    for (const ApiProviderPreset& p : providers())
        if (jsonString(p, "area") == QLatin1String("cn")) out << p;
    return out;
}

const ApiProviderPreset* ApiProvider::byId(const QString& id)
{
    // The match is exact and case-sensitive. The pointer belongs to the shared list, so callers
    // must not delete it; an unknown id gives nullptr.
    for (const ApiProviderPreset& p : providers())
        if (jsonString(p, "id") == id) return &p;
    return nullptr;
}

const QStringList& ApiProvider::formKeys()
{
    // `apiKey` is left out on purpose of the copy in applyTo: choosing another preset must not
    // wipe the key the user typed.
    static const QStringList keys = {
        QStringLiteral("apiSpec"),       QStringLiteral("apiBaseUrl"),        QStringLiteral("chatModel"),
        QStringLiteral("embeddingModel"), QStringLiteral("embeddingApiUrl"),  QStringLiteral("speechModel"),
        QStringLiteral("speechModelParams"), QStringLiteral("speechApiUrl"),  QStringLiteral("imageModel"),
        QStringLiteral("imageModelParams"), QStringLiteral("imageApiUrl"),    QStringLiteral("asrModel"),
        QStringLiteral("asrModelParams"), QStringLiteral("asrApiUrl"),        QStringLiteral("visionModel"),
        QStringLiteral("visionApiUrl"),  QStringLiteral("visionApiKey"),      QStringLiteral("visionApiSpec"),
    };
    return keys;
}

void ApiProvider::applyTo(const ApiProviderPreset& preset, Json& fields)
{
    // Anything but an object is replaced by an empty one, since writing by key into a text or
    // number would throw.
    if (!fields.is_object()) fields = Json::object();
    for (const QString& key : formKeys()) {
        const std::string k = ss(key);
        const auto it = preset.find(k);
        // An empty text is copied like any other and so clears the field; a key that is absent or
        // not a text is passed over.
        if (it != preset.end() && it->is_string()) fields[k] = *it;
    }
}

QString ApiProvider::specificationLabel(const ApiProviderPreset& preset)
{
    // Joined without a space: "openai" becomes "openaiAPI规范" in Chinese.
    return jsonString(preset, "apiSpec") + tx("API Specification", "API规范");
}

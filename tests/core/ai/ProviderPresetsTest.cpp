/*
 * Pins down the built-in provider presets: their order, endpoints, models, optional keys and
 * texts, and what happens when one is applied to an account's fields. The first tests hold
 * expected tables and compare them with ApiProvider::providers() or with lookups by id, while the
 * last three run ApiProvider::applyTo on a JSON object and inspect the result. The preset texts
 * are shared state: they take the interface language at first use and keep it until
 * TestReset::resetAll(), so a test that switches language must reset first if it wants new texts.
 */
#include "core/ai/ApiProvider.h"
#include "core/common/TestReset.h"
#include "core/l10n/Tx.h"
#include "support/ExpectMembers.h"

#include <QUrl>
#include <gtest/gtest.h>

namespace {

// Keeps the order of the input, so comparing the result with a literal list checks order as well
// as membership.
QStringList ids(const QList<ApiProviderPreset>& list)
{
    QStringList out;
    for (const auto& p : list) out << jsonString(p, "id");
    return out;
}

// Looks up a preset for tests that expect it to exist. An unknown id records a failure and yields
// an empty object, so the caller carries on to its own checks instead of dereferencing null.
const ApiProviderPreset& get(const char* id)
{
    const ApiProviderPreset* p = ApiProvider::byId(QString::fromUtf8(id));
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void.
    EXPECT_NE(p, nullptr) << id;
    // Static because the function returns a reference, which must outlive the call.
    static const Json none = Json::object();
    return p ? *p : none;
}

} // namespace

TEST(ProviderPresets, TenPresetsInPickerOrderWithTheirEndpoints)
{
    struct Row {
        const char* id;
        const char* spec;
        const char* scheme;
        // -1 means the address names no port and is checked as a real URL; a positive port marks a
        // local server whose host is a placeholder.
        int port;
        const char* path;
        const char* chatModel;
        // True when the preset must carry an "area" key, whose value is then "cn".
        bool shortList;
        int models;
    };
    const Row rows[] = {
        {"gemini", "gemini", "https", -1, "/v1beta", "gemini-2.0-flash-exp", false, 6},
        {"siliconflow", "openai", "https", -1, "/v1", "deepseek-ai/DeepSeek-V3", true, 11},
        {"deepseek", "openai", "https", -1, "/v1", "deepseek-chat", true, 2},
        {"volcengine-deepseek", "openai", "https", -1, "/api/v3", "deepseek-v3-241226", true, 2},
        {"openai", "openai", "https", -1, "/v1", "gpt-4o-mini", false, 4},
        {"claude", "claude", "https", -1, "/v1", "claude-3-5-sonnet-latest", false, 2},
        {"openerouter", "openai", "https", -1, "/api/v1", "google/gemini-2.0-flash-001", false, 14},
        {"coze", "coze", "https", -1, "/v3", "botid", true, 1},
        {"ollama", "openai", "http", 11434, "/v1", "qwen2.5", true, 1},
        {"lmstudio", "openai", "http", 1234, "/v1", "qwen2.5-7b-1m", true, 1},
    };
    const QList<ApiProviderPreset>& all = ApiProvider::providers();
    // Fatal on purpose: the loop indexes rows by position in the provider list, so a longer list
    // would read past the end of the table.
    ASSERT_EQ(all.size(), qsizetype(std::size(rows)));
    for (qsizetype i = 0; i < all.size(); ++i) {
        const Row& r = rows[i];
        const ApiProviderPreset& p = all[i];
        SCOPED_TRACE(r.id);
        EXPECT_EQ(jsonString(p, "id"), QLatin1String(r.id));
        EXPECT_EQ(jsonString(p, "apiSpec"), QLatin1String(r.spec));
        EXPECT_EQ(jsonString(p, "chatModel"), QLatin1String(r.chatModel));
        EXPECT_EQ(p.contains("area"), r.shortList);
        if (r.shortList) {
            EXPECT_EQ(jsonString(p, "area"), QLatin1String("cn"));
        }
        ASSERT_TRUE(p["models"].is_array());
        EXPECT_EQ(int(p["models"].size()), r.models);

        const QString base = jsonString(p, "apiBaseUrl");
        EXPECT_TRUE(base.startsWith(QLatin1String(r.scheme) + QLatin1String("://"))) << base.toStdString();
        EXPECT_TRUE(base.endsWith(QLatin1String(r.path))) << base.toStdString();
        if (r.port > 0) {
            EXPECT_TRUE(base.contains(QStringLiteral("<YourComputerIP>:%1/").arg(r.port))) << base.toStdString();
        } else {
            const QUrl url(base);
            EXPECT_TRUE(url.isValid() && !url.host().isEmpty()) << base.toStdString();
            // Stricter than the suffix check above: "/api/v1" also ends with "/v1", but only the
            // whole path tells the two apart.
            EXPECT_EQ(url.path(), QLatin1String(r.path));
        }
        const QUrl keyPage(jsonString(p, "keyApplyUrl"));
        EXPECT_TRUE(keyPage.isValid() && keyPage.scheme() == QLatin1String("https") && !keyPage.host().isEmpty());

        // Every value is a text except the model list.
        for (auto it = p.begin(); it != p.end(); ++it)
            if (it.key() != "models") {
                EXPECT_TRUE(it.value().is_string()) << it.key();
            }
    }
    // The chat model is among the suggestions, except Coze's bot-id placeholder.
    for (const auto& p : all) {
        if (jsonString(p, "id") == QLatin1String("coze")) continue;
        // A preset whose default model is missing from its own suggestion list fails here, so a
        // change to either value has to keep them in step.
        EXPECT_NE(std::find(p["models"].begin(), p["models"].end(), p["chatModel"]), p["models"].end()) << p["id"];
    }
    EXPECT_EQ(get("gemini")["models"].front(), "gemini-2.0-flash");
    EXPECT_EQ(get("openerouter")["models"].back(), "meta-llama/llama-3.1-70b-instruct");
    EXPECT_EQ(get("coze")["models"], Json::array({"bot"}));
}

TEST(ProviderPresets, OptionalModelKeysArePresentEmptyOrAbsent)
{
    // "-" absent, "" present and empty, anything else the value.
    const char* keys[] = {"visionModel", "embeddingModel", "embeddingApiUrl", "speechModel", "speechModelParams",
                          "imageModel", "asrModel"};
    struct Row {
        const char* id;
        // Positions match the keys array, so values[2] is the expectation for embeddingApiUrl. A
        // new key needs a new column in each row and a larger bound here and in the loop.
        const char* values[7];
    };
    const Row rows[] = {
        {"gemini", {"-", "", "-", "", "-", "imagen-3.0-generate-002", "-"}},
        {"siliconflow",
         {"Qwen/Qwen2.5-VL-72B-Instruct", "BAAI/bge-m3", "-", "FunAudioLLM/CosyVoice2-0.5B",
          "voice=FunAudioLLM/CosyVoice2-0.5B:diana", "Kwai-Kolors/Kolors", "FunAudioLLM/SenseVoiceSmall"}},
        {"deepseek", {"-", "", "", "-", "-", "-", "-"}},
        {"volcengine-deepseek", {"-", "", "", "-", "-", "-", "-"}},
        {"openai", {"-", "text-embedding-ada-002", "", "tts-1", "voice=alloy", "dall-e-3", "whisper-1"}},
        {"claude", {"-", "", "", "-", "-", "-", "-"}},
        {"openerouter", {"-", "", "", "-", "-", "-", "-"}},
        {"coze", {"-", "-", "-", "-", "-", "-", "-"}},
        {"ollama", {"-", "bge-m3", "-", "-", "-", "-", "-"}},
        {"lmstudio", {"-", "", "-", "-", "-", "-", "-"}},
    };
    for (const Row& r : rows) {
        const ApiProviderPreset& p = get(r.id);
        for (int k = 0; k < 7; ++k) {
            SCOPED_TRACE(std::string(r.id) + "." + keys[k]);
            // Wrapped in std::string to compare the characters; two plain char pointers would
            // compare addresses.
            if (std::string(r.values[k]) == "-") {
                // Absent and empty are kept apart because applyTo treats them differently: an
                // empty value overwrites the account's field, while an absent key leaves the old
                // value in place.
                EXPECT_FALSE(p.contains(keys[k]));
            } else {
                // Fatal so that the lookup below is not reached for a missing key.
                ASSERT_TRUE(p.contains(keys[k]));
                EXPECT_EQ(p[keys[k]], r.values[k]);
            }
        }
    }
}

TEST(ProviderPresets, NamesAndLinkLabelsInBothLanguages)
{
    struct Row {
        const char* id;
        const char* nameEn;
        const char* nameZh;
        const char* labelEn;
        const char* labelZh;
    };
    const Row rows[] = {
        {"gemini", "Gemini", "Gemini", "Apply Key", "申请API密钥"},
        {"siliconflow", "SiliconFlow", "硅基流动", "Register and get token", "注册送Token"},
        {"deepseek", "DeepSeek·Official", "DeepSeek·深度探索", "Apply Key", "申请API密钥"},
        {"volcengine-deepseek", "DeepSeek·Volcengine", "DeepSeek·火山引擎", "Register and get token", "注册送Token"},
        {"openai", "OpenAI", "OpenAI", "Apply Key", "申请API密钥"},
        {"claude", "Claude", "Claude", "Apply Key", "申请API密钥"},
        {"openerouter", "OpenRouter", "OpenRouter", "Apply Key", "申请API密钥"},
        {"coze", "Coze", "Coze", "Create", "创建"},
        {"ollama", "Ollama", "Ollama", "Download", "下载安装"},
        {"lmstudio", "LM Studio", "LM Studio", "Download", "下载安装"},
    };
    for (bool zh : {false, true}) {
        // The reset must come before the presets are read again. Without it the second pass would
        // still see the English texts built in the first.
        TestReset::resetAll();
        UiLanguage::setChinese(zh);
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.id) + (zh ? " zh" : " en"));
            const ApiProviderPreset& p = get(r.id);
            EXPECT_EQ(jsonString(p, "name"), QString::fromUtf8(zh ? r.nameZh : r.nameEn));
            EXPECT_EQ(jsonString(p, "keyApplyText"), QString::fromUtf8(zh ? r.labelZh : r.labelEn));
        }
        // The host placeholder is translated too, so the base address of a local preset depends on
        // the language and not just its labels.
        const char* host = zh ? "<改成电脑的IP>" : "<YourComputerIP>";
        EXPECT_EQ(jsonString(get("ollama"), "apiBaseUrl"), QStringLiteral("http://%1:11434/v1").arg(QString::fromUtf8(host)));
        EXPECT_EQ(jsonString(get("lmstudio"), "apiBaseUrl"), QStringLiteral("http://%1:1234/v1").arg(QString::fromUtf8(host)));
    }
}

TEST(ProviderPresets, FirstUseFixesTheLanguageForTheRun)
{
    UiLanguage::setChinese(true);
    // This first read builds the texts in Chinese. It is fatal because the checks after the switch
    // mean nothing unless it holds.
    ASSERT_EQ(jsonString(get("siliconflow"), "name"), QString::fromUtf8("硅基流动"));
    UiLanguage::setChinese(false);
    EXPECT_EQ(jsonString(get("siliconflow"), "name"), QString::fromUtf8("硅基流动"));
    // Ollama was not looked up before the switch to English, yet its label is Chinese: the first
    // use fixes the texts of the whole table, not just those of the preset asked for.
    EXPECT_EQ(jsonString(get("ollama"), "keyApplyText"), QString::fromUtf8("下载安装"));
    // The picker's own subtitle text follows the language at the time it is shown.
    EXPECT_EQ(ApiProvider::specificationLabel(get("siliconflow")), QLatin1String("openaiAPI Specification"));
    UiLanguage::setChinese(true);
    EXPECT_EQ(ApiProvider::specificationLabel(get("coze")), QString::fromUtf8("cozeAPI规范"));
}

TEST(ProviderPresets, ShortListHoldsTheSixCnPresets)
{
    // The short list keeps the picker order of the full list, leaving out gemini, openai, claude
    // and openerouter, the presets without an "area" key.
    EXPECT_EQ(ids(ApiProvider::shortList()),
              QStringList({"siliconflow", "deepseek", "volcengine-deepseek", "coze", "ollama", "lmstudio"}));
    EXPECT_EQ(ids(ApiProvider::providers()).first(), QLatin1String("gemini"));
    // An unknown id gives a null pointer, which callers have to check before use.
    EXPECT_EQ(ApiProvider::byId(QStringLiteral("nope")), nullptr);
}

TEST(ProviderPresets, ChoosingGeminiAfterSiliconFlow)
{
    // "name" is also a key of the presets, so finding "My account" afterwards shows that applying
    // a preset leaves the account's name alone.
    Json fields = {{"name", "My account"}, {"apiKey", "sk-secret"}, {"temperature", "0.7"}};
    ApiProvider::applyTo(get("siliconflow"), fields);
    // The second call works on what the first left behind. speechModel goes from SiliconFlow's
    // voice model to "" because Gemini has that key empty, while visionModel survives because
    // Gemini has no such key.
    ApiProvider::applyTo(get("gemini"), fields);
    expectMembers(fields, {{"apiSpec", "gemini"},
                           {"apiBaseUrl", get("gemini")["apiBaseUrl"]},
                           {"chatModel", "gemini-2.0-flash-exp"},
                           {"embeddingModel", ""},
                           {"speechModel", ""},
                           {"imageModel", "imagen-3.0-generate-002"},
                           // Keys Gemini lacks keep SiliconFlow's values.
                           {"visionModel", "Qwen/Qwen2.5-VL-72B-Instruct"},
                           {"speechModelParams", "voice=FunAudioLLM/CosyVoice2-0.5B:diana"},
                           {"asrModel", "FunAudioLLM/SenseVoiceSmall"},
                           // The account's own fields are never touched.
                           {"name", "My account"},
                           {"apiKey", "sk-secret"},
                           {"temperature", "0.7"}});
    // Identity and display keys are not copied.
    for (const char* notCopied : {"id", "models", "keyApplyUrl", "keyApplyText", "area"})
        EXPECT_FALSE(fields.contains(notCopied)) << notCopied;
}

TEST(ProviderPresets, ChoosingCozeChangesOnlyDialectAddressAndModel)
{
    Json fields = Json::object();
    // OpenAI is the starting point because it fills six of the seven optional keys, which gives
    // Coze, with none of them, plenty to leave untouched.
    ApiProvider::applyTo(get("openai"), fields);
    // A copy taken before the second call, to compare against afterwards.
    const Json before = fields;
    ApiProvider::applyTo(get("coze"), fields);
    expectMembers(fields, {{"apiSpec", "coze"}, {"chatModel", "botid"}, {"apiBaseUrl", get("coze")["apiBaseUrl"]}});
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (it.key() == "apiSpec" || it.key() == "chatModel" || it.key() == "apiBaseUrl") continue;
        EXPECT_EQ(fields[it.key()], it.value()) << it.key();
    }
    // The loop only visits keys that existed before, so the equal size is what shows that Coze
    // added none.
    EXPECT_EQ(fields.size(), before.size());
}

// Relies on Json iterating in insertion order; sorted keys would put apiBaseUrl before apiSpec.
// OpenAI has no visionModel, so the place of that field is not covered here.
TEST(ProviderPresets, FillsFieldsInFormOrder)
{
    Json fields = Json::object();
    ApiProvider::applyTo(get("openai"), fields);
    QStringList order;
    for (auto it = fields.begin(); it != fields.end(); ++it) order << qs(it.key());
    EXPECT_EQ(order, QStringList({"apiSpec", "apiBaseUrl", "chatModel", "embeddingModel", "embeddingApiUrl", "speechModel",
                                  "speechModelParams", "imageModel", "asrModel"}));
}

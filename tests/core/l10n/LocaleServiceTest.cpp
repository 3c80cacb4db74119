/*
 * Checks how the stored choice and the system's languages decide between English and Chinese, and
 * when a change takes effect. Two readers are compared throughout: T::current(), the localisation
 * table, which follows a change once it is delivered, and UiLanguage with tx(), which follows at
 * once. The services are shared instances, so tests set the system language and initialise
 * LocaleService, then GlobalLocalizationService, before checking. The remaining tests look at
 * language codes and at the text tables directly.
 */
#include "core/l10n/GlobalLocalizationService.h"
#include "core/l10n/LocaleService.h"
#include "core/l10n/Tx.h"
#include "core/store/Preferences.h"
#include "support/TaskRunner.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {
// The pretended system language is set before initialize, so that start-up resolves the locale
// from it instead of from the machine running the test.
void startUpWithSystem(const QString& system)
{
    LocaleService::instance().setSystemLanguageForTesting(system);
    LocaleService::instance().initialize();
    GlobalLocalizationService::instance().initialize();
}
}

TEST(LocaleService, NoStoredChoiceFollowsThePrimarySystemLanguage)
{
    // Region, script and separator make no difference: each zh form selects Chinese, and the other
    // languages, supported or not, end in English.
    struct Case { const char* system; bool chinese; };
    const Case cases[] = {{"zh_CN", true}, {"zh_TW", true}, {"zh_HK", true}, {"zh-Hant-SG", true},
                          {"de_DE", false}, {"en_US", false}, {"fr", false}};
    for (const Case& c : cases) {
        startUpWithSystem(QString::fromLatin1(c.system));
        // An empty locale means that nothing was chosen, even while the system language makes the
        // interface Chinese.
        EXPECT_EQ(LocaleService::instance().currentLocale(), QString()) << c.system;
        EXPECT_EQ(T::current().isChinese(), c.chinese) << c.system;
        EXPECT_EQ(UiLanguage::isChinese(), c.chinese) << c.system;
        EXPECT_EQ(tx("Chat", "对话"), c.chinese ? QString::fromUtf8("对话") : QStringLiteral("Chat"));
    }
}

TEST(LocaleService, ChoosingZhThenSystemStoresSystemAndFollowsTheSystemAgain)
{
    startUpWithSystem("de_DE");
    // Delivered before the listener is connected; otherwise it could be taken for the first change
    // and satisfy the wait for one entry too early.
    QCoreApplication::processEvents(); // the start-up publication
    QStringList published;
    // Declared after published and so destroyed before it, which cuts the connection while the
    // list it writes to still exists.
    QObject ctx;
    QObject::connect(&LocaleService::instance(), &LocaleService::localeChanged, &ctx,
                     [&](const QString& l) { published << (l.isEmpty() ? QStringLiteral("<none>") : l); });

    LocaleService::instance().setLocale("zh");
    EXPECT_EQ(Preferences::instance().string("selected_locale"), "zh");
    // This check and the next must run before events are processed, because the delay between the
    // two readers is what they show.
    EXPECT_TRUE(UiLanguage::isChinese()) << "tx follows at once";
    EXPECT_FALSE(T::current().isChinese()) << "the table follows only when the change is delivered";
    ASSERT_TRUE(waitUntil([&] { return published.size() == 1; }));
    EXPECT_TRUE(T::current().isChinese());
    EXPECT_EQ(T::current().add(), QString::fromUtf8("添加"));

    LocaleService::instance().setLocale("system");
    ASSERT_TRUE(waitUntil([&] { return published.size() == 2; }));
    EXPECT_EQ(published, (QStringList{"zh", "<none>"}));
    EXPECT_EQ(Preferences::instance().string("selected_locale"), "system");
    EXPECT_EQ(LocaleService::instance().currentLocale(), QString());
    EXPECT_FALSE(T::current().isChinese()) << "a German system means English";
    EXPECT_FALSE(UiLanguage::isChinese());
}

TEST(LocaleService, StoredChoiceIsReadAtStartUpAndAnUnsupportedCodeMeansEnglish)
{
    // Written before start-up, which is when it is read. The English system shows that the stored
    // choice wins.
    Preferences::instance().setString("selected_locale", "zh");
    startUpWithSystem("en_US");
    EXPECT_EQ(LocaleService::instance().currentLocale(), "zh");
    EXPECT_TRUE(T::current().isChinese());

    // The unsupported code is stored unchanged, though both readers fall back to English. The
    // table needs the wait because it changes on delivery.
    LocaleService::instance().setLocale("fr");
    EXPECT_EQ(Preferences::instance().string("selected_locale"), "fr");
    ASSERT_TRUE(waitUntil([] { return !T::current().isChinese(); }));
    EXPECT_FALSE(UiLanguage::isChinese());
}

TEST(LocaleService, LanguageCodesAreCanonicalised)
{
    // iw and in are the old codes for Hebrew and Indonesian and are replaced by he and id. Script
    // and region are dropped, so zh-Hans-CN becomes zh.
    EXPECT_EQ(LocaleService::languageCode("iw_IL"), "he");
    EXPECT_EQ(LocaleService::languageCode("in"), "id");
    EXPECT_EQ(LocaleService::languageCode("zh-Hans-CN"), "zh");
}

TEST(AppLocalizations, TablesBeforeStartUpAreEnglishAndUnsupportedLocalesFail)
{
    // Holds only while nothing earlier in the process has switched the table to Chinese, so this
    // test does no start-up of its own.
    EXPECT_FALSE(T::current().isChinese());
    EXPECT_EQ(T::current().replaceAll(), "Replace All");
    EXPECT_FALSE(AppLocalizations::isSupported("fr"));
    EXPECT_TRUE(AppLocalizations::isSupported("zh"));
    try {
        lookupAppLocalizations("fr");
        // FAIL records the failure and returns, so the catch below does not swallow it. Only the
        // start of the message is compared, leaving its remainder free to change.
        FAIL() << "expected an error";
    } catch (const std::invalid_argument& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("AppLocalizations.delegate failed to load unsupported locale \"fr\"."));
    }
}

TEST(AppLocalizations, FormattedMembersInBothLanguages)
{
    // Both tables are fetched by code, so the results do not depend on the current locale.
    const auto en = lookupAppLocalizations("en");
    const auto zh = lookupAppLocalizations("zh");
    EXPECT_EQ(en->knowledgeBaseSearchResultsFunc("Lore", 3, 0.5),
              "Found 3 related records in knowledge base \"Lore\" (similarity threshold: 0.5)");
    // A whole threshold keeps one decimal: 1 is written as "1.0".
    EXPECT_EQ(en->knowledgeBaseSearchResultsNotFoundFunc(1), QString("No relevant knowledge base content found (possibly need to lower the similarity threshold, current threshold: 1.0)"));
    // The indent belongs to each table's text: three blanks in English, two in Chinese.
    EXPECT_EQ(en->knowledgeBaseSearchResultsRowFunc(2, "text", 0.75), "   Query result #2: similarity=0.75, content preview=text");
    EXPECT_EQ(zh->knowledgeBaseSearchResultsRowFunc(2, "text", 0.75), QString::fromUtf8("  查询结果 #2: 相似度=0.75, 内容预览=text"));
    EXPECT_EQ(zh->knowledgeBaseReadSuccessFunc("Lore", 7), QString::fromUtf8("已读取知识库\"Lore\"，包含7条资料"));
    EXPECT_EQ(zh->dateTimePromptFormat(), QString::fromUtf8("yyyy年MM月dd日HH点"));
    EXPECT_EQ(en->persistentMemoryFoundResultsFunc(12), "Found 12 related history conversations from persistent memory");
    // Real numbers are not rounded for display: the sum keeps the digits that tell it from 0.3.
    EXPECT_EQ(AppLocalizations::realText(0.1 + 0.2), "0.30000000000000004");
}

TEST(LocaleService, ViewsFollowTheWholePreferredListWhileTheTableFollowsThePrimaryLanguage)
{
    // The table looks at de alone and falls back to English. The views pass over de, which has no
    // table, and stop at zh before reaching en-US.
    LocaleService::instance().setSystemLanguagesForTesting({"de-DE", "zh-CN", "en-US"});
    LocaleService::instance().initialize();
    GlobalLocalizationService::instance().initialize();
    EXPECT_EQ(LocaleService::instance().getSystemLocale(), "en");
    EXPECT_FALSE(T::current().isChinese()) << "the primary language is German";
    EXPECT_EQ(LocaleService::instance().viewLanguage(), "zh");
    EXPECT_TRUE(UiLanguage::isChinese()) << "the views match the first supported preferred language";

    // With no supported language in the list the views fall back to English, until the explicit
    // choice of zh below overrides the list.
    LocaleService::instance().setSystemLanguagesForTesting({"fr-FR", "de-DE"});
    LocaleService::instance().initialize();
    EXPECT_FALSE(UiLanguage::isChinese());
    LocaleService::instance().setLocale("zh");
    EXPECT_TRUE(UiLanguage::isChinese());
}

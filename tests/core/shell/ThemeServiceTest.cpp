/*
 * Covers the theme colour in its three roles: the saved value, the short history of custom
 * colours, and the announcement to listeners. Saving and the history write to the preferences,
 * while announcing only emits a signal and stores nothing. A separate reader takes the colour
 * straight from parsed JSON and has to agree with the stored route for every kind of value.
 */
#include "core/common/KivelError.h"
#include "core/shell/ThemeService.h"
#include "core/store/Preferences.h"
#include "support/TaskRunner.h"

#include <QFile>
#include <gtest/gtest.h>

TEST(ThemeService, GoldWhenNothingIsStoredAndTheSavedColourAfterwards)
{
    ThemeService t(Preferences::instance());
    EXPECT_EQ(t.getThemeColor(), 0xFFD4AF37u);
    t.saveThemeColor(0xFF123456);
    // Reads the values anew, so the next line checks what was saved and not what was left in
    // memory.
    Preferences::instance().reload();
    EXPECT_EQ(ThemeService(Preferences::instance()).getThemeColor(), 0xFF123456u);
    // 0xFF123456 is 4279383126, too large for a signed 32-bit integer, where it would turn
    // negative.
    EXPECT_EQ(Preferences::instance().getInt("theme_color"), 0xFF123456LL) << "stored as the unsigned ARGB value";
}

TEST(ThemeService, HistoryKeepsThreeNewestCustomColoursWithoutDuplicates)
{
    ThemeService t(Preferences::instance());
    const quint32 a = 0xFF010101, b = 0xFF020202, c = 0xFF030303, d = 0xFF040404;
    // The newest comes first and the fourth pushes out the oldest, a. Adding b again moves it to
    // the front instead of listing it twice.
    for (quint32 x : {a, b, c, d}) t.addHistoryColor(x);
    EXPECT_EQ(t.getHistoryColors(), (QList<quint32>{d, c, b}));
    t.addHistoryColor(b);
    EXPECT_EQ(t.getHistoryColors(), (QList<quint32>{b, d, c}));
    t.addHistoryColor(0xFF6750A4); // a preset
    EXPECT_EQ(t.getHistoryColors(), (QList<quint32>{b, d, c}));
    EXPECT_EQ(Preferences::instance().stringList("history_colors"),
              (QStringList{QString::number(b), QString::number(d), QString::number(c)}))
        << "unsigned decimal texts";
}

TEST(ThemeService, HistoryWithANonDecimalEntryFails)
{
    Preferences::instance().setStringList("history_colors", {"0xFF000000"});
    EXPECT_THROW(ThemeService(Preferences::instance()).getHistoryColors(), KivelError);
}

TEST(ThemeService, PublishedColourArrivesAfterTheCallReturns)
{
    QList<quint32> got;
    // Serves as the connection's context: declared after the list, it is destroyed first and ends
    // the connection before the captured list goes away.
    QObject ctx;
    QObject::connect(ThemeService::themeColorStream(), &ThemeColorStream::themeColorChanged, &ctx,
                     [&](quint32 c) { got << c; });
    ThemeService(Preferences::instance()).notifyThemeColorChanged(0xFF0EA5E9);
    // Delivery waits for the event loop, so nothing has arrived yet.
    EXPECT_TRUE(got.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !got.isEmpty(); }));
    EXPECT_EQ(got, QList<quint32>{0xFF0EA5E9});
    EXPECT_FALSE(Preferences::instance().contains("theme_color")) << "publishing stores nothing";
}

// The start reads the colour from the file's values ahead, without the store: the same colour
// the store gives, whatever the file holds.
TEST(ThemeService, TheColourInTheFileIsTheColourTheStoreGives)
{
    // Besides a missing and a valid number, the values have the wrong type or lie out of range.
    // The loop asks only that both routes agree, not which colour they choose.
    const char* files[] = {"{}", R"({"theme_color":4279383126})", R"({"theme_color":"4279383126"})",
                           R"({"theme_color":1.5})", R"({"theme_color":null})", R"({"theme_color":-1})"};
    for (const char* text : files) {
        SCOPED_TRACE(text);
        QFile f(Preferences::instance().filePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        // Closing flushes the text to disk, which must happen before the reload reads it.
        f.close();
        Preferences::instance().reload();
        EXPECT_EQ(ThemeService::colorIn(Json::parse(text)), ThemeService(Preferences::instance()).getThemeColor());
    }
    // Pins one real value, since two routes that both fell back to the default would also agree.
    EXPECT_EQ(ThemeService::colorIn(Json::parse(R"({"theme_color":4279383126})")), 0xFF123456u);
}

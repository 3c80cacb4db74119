// A change of theme reaches every themed element of the Settings tab: the active API card's
// tint and tick, and the mark on the chosen colour.
#include "core/shell/ThemeService.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"
#include "support/TaskRunner.h"
#include "ui/framework/ViewBinding.h"
#include "ui/settings/ApiConfigDeck.h"
#include "ui/settings/ApiSettingsPage.h"
#include "ui/shell/AppTheme.h"

#include <QAbstractButton>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {
void switchTheme(quint32 seed)
{
    ThemeService(Preferences::instance()).saveThemeColor(seed);
    AppTheme::apply(seed);
    ViewBinding::rebuildAll(); // what the root view does on a change of theme
    QCoreApplication::processEvents();
}
QColor pixel(QWidget* w, int x, int y)
{
    const QImage img = w->grab().toImage();
    return img.pixelColor(x, y);
}
int distance(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}
}

TEST(ThemeFollow, ActiveCardAndChosenColourFollowTheTheme)
{
    Json one = {{"id", "a"}, {"name", "Main"}, {"apiKey", "sk-1234567890abc"}, {"apiBaseUrl", "https://x/v1"},
                {"chatModel", "m"}, {"embeddingModel", ""}, {"isActive", "true"}};
    StorageService().saveApiConfigs(Json::array({one}));
    switchTheme(ThemeService::defaultColor);
    QWidget window;
    window.resize(480, 900);
    auto* page = new ApiSettingsPage(&window);
    page->resize(480, 900);
    window.show();
    ApiConfigDeck* deck = page->deck();
    ASSERT_TRUE(waitUntil([&] { return deck->count() == 1 && deck->width() > 100; }));

    for (quint32 seed : {0xFFE11D48u, 0xFF0EA5E9u, 0xFF16A34Au}) {
        SCOPED_TRACE(QColor::fromRgba(seed).name().toStdString());
        switchTheme(seed);
        const QColor primary = AppTheme::color(AppTheme::scheme().primary);
        const QRect tick = deck->itemRect(0, "activate");
        EXPECT_LE(distance(pixel(deck, tick.center().x(), tick.top() + 4), primary), 6) << "the tick's disc";
        // The active card is tinted towards the primary colour, the inactive fill is not.
        const QColor tinted = ApiConfigCard::background(true, QRect(0, 0, 10, 10)).stops().first().second;
        const QColor plain = ApiConfigCard::background(false, QRect(0, 0, 10, 10)).stops().first().second;
        EXPECT_LT(distance(tinted, primary), distance(plain, primary));

        int marked = 0;
        const QColor ringColour = AppTheme::color(AppTheme::scheme().onSurface);
        for (QAbstractButton* dot : page->findChildren<QAbstractButton*>("colorDot"))
            marked += distance(pixel(dot, 1, dot->height() / 2), ringColour) < 40;
        EXPECT_EQ(marked, 1) << "exactly the chosen colour carries the mark";
    }
    switchTheme(ThemeService::defaultColor);
}

// How the backup's progress area reads: its figure against the bar at the end of a run, for the
// preset theme colours and a few picked ones, and its line inside the page's margin.
#include "support/NavigatorFixture.h"

#include "core/shell/ThemeService.h"
#include "core/store/PathUtils.h"
#include "core/util/ColorContrast.h"
#include "ui/backup/BackupSettingsPage.h"
#include "ui/shell/AppTheme.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace {
using BackupProgressLook = NavigatorFixture;

double strongestAgainst(const QImage& img, const QColor& bg)
{
    double best = 1.0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) best = std::max(best, ColorContrast::ratio(img.pixelColor(x, y), bg));
    return best;
}
}

TEST_F(BackupProgressLook, TheFinishedBarReadsAndKeepsThePageMargin)
{
    PathUtils::init();
    QList<quint32> seeds = ThemeService::presetColors();
    // The default gold, and colours a user may pick: near-white, grey, a saturated blue and yellow.
    seeds << ThemeService::defaultColor << 0xFFFAFAFA << 0xFF808080 << 0xFF0000FF << 0xFFFFFF00;
    for (quint32 seed : seeds) {
        SCOPED_TRACE(QColor::fromRgba(seed).name().toStdString());
        AppTheme::apply(seed);
        auto* page = new BackupSettingsPage;
        auto shown = nav->push(page);
        QCoreApplication::processEvents();
        auto* bar = page->findChild<QProgressBar*>(QStringLiteral("backupProgress"));
        auto* status = page->findChild<QLabel*>(QStringLiteral("backupStatus"));
        auto* create = page->findChild<QPushButton*>(QStringLiteral("createBackup"));
        ASSERT_TRUE(bar && status && create);
        status->setText(QStringLiteral("Backup completed!"));
        status->show();
        bar->setValue(bar->maximum());
        bar->show();
        QCoreApplication::processEvents();
        const QImage img = bar->grab().toImage();
        // The filled part behind the figure, taken beside it, at the bar's middle height.
        const QColor fill = img.pixelColor(img.width() / 8, img.height() / 2);
        const int textWidth = bar->fontMetrics().horizontalAdvance(QStringLiteral("100%"));
        // The figure's box alone, inside the bar's frame.
        const int textHeight = bar->fontMetrics().height();
        const QRect figure(img.width() / 2 - textWidth / 2 - 2, (img.height() - textHeight) / 2, textWidth + 4, textHeight);
        EXPECT_GE(strongestAgainst(img.copy(figure), fill), ColorContrast::kText) << "\"100%\" on the full bar";

        const int margin = create->mapTo(page, QPoint(0, 0)).x();
        EXPECT_GT(margin, 0);
        EXPECT_EQ(status->mapTo(page, QPoint(0, 0)).x(), margin) << "the status line lies outside the page's margin";
        EXPECT_EQ(bar->mapTo(page, QPoint(0, 0)).x(), margin);
        nav->pop();
        QCoreApplication::processEvents();
    }
    AppTheme::apply(ThemeService::defaultColor);
}

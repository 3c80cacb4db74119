// Text at least 4.5:1 and control outlines 3:1 against what is behind them, messages opaque,
// for the preset theme colours and a few awkward custom ones.
#include "core/shell/ThemeService.h"
#include "core/store/StorageService.h"
#include "core/util/ColorContrast.h"
#include "ui/creator/FloatingBallWidget.h"
#include "ui/shell/AppTheme.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/ChoiceChip.h"
#include "ui/widgets/ChoiceDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QImage>
#include <QRadioButton>
#include <QSet>
#include <QStyle>
#include <QStyleOptionButton>
#include <functional>
#include <gtest/gtest.h>

namespace {
QList<quint32> seeds()
{
    QList<quint32> out = ThemeService::presetColors();
    // Near-black, near-white, pure grey, a saturated blue and yellow.
    out << 0xFF050505 << 0xFFFAFAFA << 0xFF808080 << 0xFF0000FF << 0xFFFFFF00;
    return out;
}

QColor c(quint32 argb, double alpha = 1.0) { return AppTheme::color(argb, alpha); }

// The highest contrast any pixel of `area` reaches against `bg`.
double strongestEdge(const QImage& img, const QRect& area, const QColor& bg)
{
    double best = 1.0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (img.rect().contains(x, y)) best = std::max(best, ColorContrast::ratio(img.pixelColor(x, y), bg));
    return best;
}
}

TEST(Contrast, TextPairsOfTheThemeReadAt4point5ForEverySeed)
{
    for (quint32 seed : seeds()) {
        SCOPED_TRACE(QColor::fromRgba(seed).name().toStdString());
        AppTheme::apply(seed);
        const ColorScheme& s = AppTheme::scheme();
        const QColor surface = c(s.surface);
        const QColor field = ColorContrast::over(c(s.surfaceContainerHighest, 0.5), surface); // text fields
        const struct {
            const char* what;
            QColor fg, bg;
        } pairs[] = {
            {"page text", c(s.onSurface), surface},
            {"text on a dialog card", c(s.onSurface), c(s.surfaceContainerHigh)},
            {"text on the tab bar", c(s.onSurfaceVariant), c(s.surfaceContainer)},
            {"hint text", QApplication::palette().color(QPalette::PlaceholderText), field},
            {"secondary text on a card", c(s.onSurfaceVariant), c(s.surfaceContainerHighest)},
            {"text button", c(s.primary), c(s.surfaceContainerHigh)},
            {"filled button", c(s.onPrimary), c(s.primary)},
            {"tonal button", c(s.onSecondaryContainer), c(s.secondaryContainer)},
            {"danger button", c(s.onError), c(s.error)},
            {"tooltip", c(s.inverseOnSurface), c(s.inverseSurface)},
            {"info message", Qt::white, ToastUtils::infoBackground()},
            {"error message", ToastUtils::errorForeground(), ToastUtils::errorBackground()},
        };
        for (const auto& p : pairs) {
            SCOPED_TRACE(p.what);
            EXPECT_GE(ColorContrast::ratio(p.fg, p.bg), ColorContrast::kText);
        }
        EXPECT_EQ(ToastUtils::errorBackground().alpha(), 255) << "messages are opaque";
        EXPECT_EQ(ToastUtils::infoBackground().alpha(), 255);
        EXPECT_GE(ColorContrast::ratio(c(s.outline), surface), ColorContrast::kOutline) << "field underlines";
        EXPECT_GE(ColorContrast::ratio(c(s.outline), field), ColorContrast::kOutline);
    }
    AppTheme::apply(ThemeService::defaultColor);
}

TEST(Contrast, CheckBoxesAndRadioButtonsShowTheirOutlineOnThePage)
{
    const struct {
        const char* what;
        std::function<QAbstractButton*()> make;
        QStyle::SubElement indicator;
    } controls[] = {
        {"check box", [] { return new QCheckBox(QStringLiteral("Always on Top")); }, QStyle::SE_CheckBoxIndicator},
        {"radio button", [] { return new QRadioButton(QStringLiteral("Follow System")); }, QStyle::SE_RadioButtonIndicator},
    };
    for (quint32 seed : seeds()) {
        SCOPED_TRACE(QColor::fromRgba(seed).name().toStdString());
        AppTheme::apply(seed);
        const QColor surface = c(AppTheme::scheme().surface);
        for (const auto& ctl : controls) {
            for (bool on : {false, true}) {
                SCOPED_TRACE(std::string(ctl.what) + (on ? " on" : " off"));
                std::unique_ptr<QAbstractButton> b(ctl.make());
                b->setChecked(on);
                b->setAttribute(Qt::WA_StyledBackground);
                b->setStyleSheet(QStringLiteral("background: %1;").arg(surface.name()));
                b->resize(b->sizeHint());
                b->ensurePolished();
                QStyleOptionButton opt;
                opt.initFrom(b.get());
                const QRect area = b->style()->subElementRect(ctl.indicator, &opt, b.get());
                ASSERT_FALSE(area.isEmpty());
                const QImage img = b->grab().toImage();
                EXPECT_GE(strongestEdge(img, area, surface), ColorContrast::kOutline);
            }
        }
    }
    AppTheme::apply(ThemeService::defaultColor);
}

TEST(Contrast, TheRedButtonsOfQuestionsReadAt4point5ForEverySeed)
{
    // "Reset", "Delete" and the like are drawn in the theme's red on the dialog's own background.
    for (quint32 seed : seeds()) {
        SCOPED_TRACE(QColor::fromRgba(seed).name().toStdString());
        AppTheme::apply(seed);
        ConfirmWordDialog::Params p{QStringLiteral("Confirm Reset"), {QStringLiteral("Type the word")}, QString(),
                                    QStringLiteral("Cancel"), QStringLiteral("Reset"), nullptr, QString()};
        ConfirmWordDialog word(p, nullptr);
        ChoiceDialog choice(QStringLiteral("Delete"), QStringLiteral("Sure?"), {QStringLiteral("Cancel"), QStringLiteral("Delete")},
                            nullptr, {1});
        for (QDialog* d : {static_cast<QDialog*>(&word), static_cast<QDialog*>(&choice)}) {
            d->adjustSize();
            const QImage img = d->grab().toImage();
            QPushButton* red = nullptr;
            for (QPushButton* b : d->findChildren<QPushButton*>())
                if (b->text() == QLatin1String("Reset") || b->text() == QLatin1String("Delete")) red = b;
            ASSERT_NE(red, nullptr);
            const QRect area = red->geometry();
            const QColor bg = img.pixelColor(area.topLeft() + QPoint(1, 1));
            EXPECT_GE(strongestEdge(img, area, bg), ColorContrast::kText) << qPrintable(red->text());
        }
    }
    AppTheme::apply(ThemeService::defaultColor);
}

// A selected chip takes the theme's tonal fill, not one fixed accent: its fill changes with the
// seed, and its text reads at 4.5:1 on it.
TEST(Contrast, SelectedChoiceChipsTakeTheThemesTonalFill)
{
    QSet<QRgb> fills;
    for (quint32 seed : seeds()) {
        SCOPED_TRACE(QColor::fromRgba(seed).name().toStdString());
        AppTheme::apply(seed);
        const ColorScheme& s = AppTheme::scheme();
        ChoiceChip chip(QStringLiteral("Group"));
        chip.setCheckable(true);
        chip.setChecked(true);
        chip.resize(160, chip.sizeHint().height());
        QImage img(chip.size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(c(s.surface));
        chip.render(&img);
        const QColor fill = img.pixelColor(chip.width() - 6, chip.height() / 2);
        EXPECT_EQ(fill.rgb(), c(s.secondaryContainer).rgb());
        fills.insert(fill.rgb());
        EXPECT_GE(strongestEdge(img, QRect(30, 8, chip.width() - 40, chip.height() - 16), fill), ColorContrast::kText);
    }
    EXPECT_GT(fills.size(), seeds().size() / 2) << "the fill follows the theme colour";
    AppTheme::apply(ThemeService::defaultColor);
}

// The creator ball's edge stands at 3:1 against the page under it for every theme colour and at
// every transparency the user can give its ring, the first start's 0.3 among them.
TEST(Contrast, TheCreatorBallsEdgeStandsOutFromThePageAt3)
{
    for (quint32 seed : seeds()) {
        SCOPED_TRACE(QColor::fromRgba(seed).name().toStdString());
        AppTheme::apply(seed);
        const QColor surface = c(AppTheme::scheme().surface);
        for (double alpha : {0.3, 1.0, 0.8, 0.6, 0.4, 0.2}) {
            SCOPED_TRACE(alpha);
            StorageService().setFloatingBallAlpha(alpha);
            QWidget page;
            page.setAttribute(Qt::WA_StyledBackground);
            page.setStyleSheet(QStringLiteral("background: %1;").arg(surface.name()));
            page.resize(120, 120);
            auto* ball = new FloatingBallWidget(&page);
            ball->move(30, 30);
            ball->show();
            ASSERT_NEAR(ball->alpha(), alpha, 1e-9);
            const QImage img = page.grab().toImage();
            EXPECT_GE(strongestEdge(img, ball->geometry(), surface), ColorContrast::kOutline);
        }
    }
    AppTheme::apply(ThemeService::defaultColor);
}

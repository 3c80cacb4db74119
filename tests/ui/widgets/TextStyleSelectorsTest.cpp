#include "core/common/AppPaths.h"
#include "core/l10n/Tx.h"
#include "core/shell/FontManagerService.h"
#include "support/UiTestHelpers.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/ColorSwatch.h"
#include "ui/widgets/TextStyleColorSelector.h"
#include "ui/widgets/TextStyleFontSelector.h"

#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {
using Report = std::pair<QColor, bool>;
TextStyleColorSelector::Params colourParams(std::vector<Report>& bold, std::vector<Report>& nick)
{
    TextStyleColorSelector::Params p;
    p.title = "User message text color";
    p.normalColor = Qt::red;
    p.italicColor = Qt::green;
    p.boldColor = Qt::blue;
    p.blockquoteBackgroundColor = QColor(0, 0, 0, 0);
    p.nicknameBackgroundColor = Qt::gray;
    p.onBoldChanged = [&bold](const QColor& c, bool f) { bold.push_back({c, f}); };
    p.onNicknameBackgroundChanged = [&nick](const QColor& c, bool f) { nick.push_back({c, f}); };
    return p;
}
}

TEST(TextStyleColorSelector, SwatchesCollapsedAndExpanded)
{
    std::vector<Report> bold, nick;
    TextStyleColorSelector s(colourParams(bold, nick));
    EXPECT_EQ(s.collapsedSwatches().size(), 2) << "normal and blockquote only";
    EXPECT_TRUE(s.rowSwatches().isEmpty());
    s.setExpanded(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(s.rowSwatches().size(), 5);
    auto p = colourParams(bold, nick);
    p.showItalic = p.showBold = true;
    s.setParams(p);
    QCoreApplication::processEvents();
    EXPECT_TRUE(s.expanded()) << "stays open across a rebuild";
    EXPECT_EQ(s.collapsedSwatches().size(), 4);
}

TEST(TextStyleColorSelector, ResetConfirmAndCancelThroughTheRealDialog)
{
    std::vector<Report> bold, nick;
    TextStyleColorSelector s(colourParams(bold, nick));
    s.setExpanded(true);
    QCoreApplication::processEvents();
    auto swatches = s.rowSwatches();
    ASSERT_EQ(swatches.size(), 5);

    clickInNextModal("Reset");
    swatches[2]->click();
    ASSERT_EQ(bold.size(), 1u);
    EXPECT_EQ(bold[0].first, QColor(Qt::white));
    EXPECT_FALSE(bold[0].second);

    clickInNextModal("Reset");
    swatches[4]->click();
    ASSERT_EQ(nick.size(), 1u);
    EXPECT_EQ(nick[0].first, QColor(Qt::black));

    clickInNextModal("Confirm"); // the colour already set, reported again as custom
    swatches[2]->click();
    ASSERT_EQ(bold.size(), 2u);
    EXPECT_EQ(bold[1].first, QColor(Qt::blue));
    EXPECT_TRUE(bold[1].second);

    clickInNextModal("Cancel");
    swatches[2]->click();
    EXPECT_EQ(bold.size(), 2u);
}

namespace {
struct FontHarness {
    std::vector<std::pair<QString, bool>> normal;
    std::unique_ptr<TextStyleFontSelector> sel;
    FontHarness()
    {
        TextStyleFontSelector::Params p;
        p.title = "User message font";
        p.onNormalChanged = [this](const QString& f, bool c) { normal.push_back({f, c}); };
        sel = std::make_unique<TextStyleFontSelector>(p);
        QCoreApplication::processEvents();
        sel->setExpanded(true);
        QCoreApplication::processEvents();
    }
    void openNormal(std::function<void(FontPickerDialog*)> act)
    {
        onNextModal([act](QWidget* m) { act(qobject_cast<FontPickerDialog*>(m)); });
        sel->rowButtons().at(0)->click();
    }
};
}

TEST(TextStyleFontSelector, PresetListAndFallback)
{
    FontHarness h;
    EXPECT_EQ(h.sel->presetFonts().mid(0, 3), (QStringList{"Default", "LXGWWenKai", "I.Ming"}));
    EXPECT_EQ(h.sel->collapsedSamples(), QStringList{"sampleNormal"});
    EXPECT_EQ(h.sel->rowButtons().size(), 3) << "all three rows whatever showItalic/showBold say";

    TextStyleFontSelector::setSystemFontSourceForTests([] { return std::optional<QStringList>(); });
    FontHarness failing;
    EXPECT_EQ(failing.sel->presetFonts().size(), 15);
    TextStyleFontSelector::setSystemFontSourceForTests(nullptr);
}

TEST(TextStyleFontSelector, ChoicesAreReportedWithTheCustomFlag)
{
    FontHarness h;
    h.openNormal([](FontPickerDialog* d) {
        ASSERT_TRUE(d);
        ASSERT_TRUE(d->presetList()->item(0)->isSelected()) << "Default Font marked";
        EXPECT_EQ(d->presetList()->item(0)->text(), "Default Font");
        findButton(d, "Confirm")->click();
    });
    ASSERT_EQ(h.normal.size(), 1u);
    EXPECT_EQ(h.normal[0], std::make_pair(QString("Default"), false));

    h.openNormal([](FontPickerDialog* d) {
        d->setPreviewFont("LXGWWenKai");
        findButton(d, "Confirm")->click();
    });
    EXPECT_EQ(h.normal.back(), std::make_pair(QString("LXGWWenKai"), true));

    h.openNormal([](FontPickerDialog* d) {
        d->selectTab(1);
        typeText(d->manualField(), "  ");
        EXPECT_EQ(d->previewFont(), "Default");
        d->manualField()->setText("No Such Font 123");
        findButton(d, "Confirm")->click();
    });
    EXPECT_EQ(h.normal.back(), std::make_pair(QString("No Such Font 123"), true));

    // A title-bar reset is reported at once and stays reported after Cancel.
    const size_t before = h.normal.size();
    h.openNormal([](FontPickerDialog* d) {
        d->titleBarReset();
        findButton(d, "Cancel")->click();
    });
    ASSERT_EQ(h.normal.size(), before + 1);
    EXPECT_EQ(h.normal.back(), std::make_pair(QString("Default"), false));

    // Reset to default reports twice.
    h.openNormal([](FontPickerDialog* d) { findButton(d, "Reset to default")->click(); });
    EXPECT_EQ(h.normal.size(), before + 3);
}

TEST(TextStyleFontSelector, CustomTabAddAndDeletePreviewedFamily)
{
    const QString src = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!QFile::exists(src)) GTEST_SKIP() << "no font file on this system";
    const QString picked = AppPaths::tempDir() + "/Fancy_One.ttf";
    QFile::remove(picked);
    ASSERT_TRUE(QFile::copy(src, picked));
    FontManagerService::instance().initialize();

    FontPickerDialog::Params p;
    p.title = "Select normal text font";
    p.currentFont = "Default";
    int changed = 0;
    p.onCustomFontsChanged = [&] { ++changed; };
    FontPickerDialog d(p);
    d.selectTab(2);
    EXPECT_TRUE(d.localCustomFonts().isEmpty());

    QWidget window;
    auto* toasts = new ToastHost(&window);
    ToastUtils::setHost(toasts);
    window.show();
    FontPickerDialog::setFilePickerForTests([] { return QString(); });
    d.addCustomFont();
    EXPECT_EQ(changed, 0) << "cancelled pick";
    EXPECT_EQ(ToastUtils::currentText(), "Font selection cancelled") << "the cancelled pick says so";
    ToastUtils::setHost(nullptr);
    FontPickerDialog::setFilePickerForTests([picked] { return picked; });
    d.addCustomFont();
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(d.localCustomFonts(), QStringList{"Fancy_One"});
    EXPECT_EQ(d.previewFont(), "Default") << "the new family is not selected";

    d.setPreviewFont("Fancy_One");
    FontPickerDialog::setConfirmForTests([](const QString& q) {
        EXPECT_TRUE(q.contains("Fancy_One"));
        return true;
    });
    d.deleteCustomFont("Fancy_One");
    EXPECT_EQ(changed, 2);
    EXPECT_TRUE(d.localCustomFonts().isEmpty());
    EXPECT_EQ(d.previewFont(), "Default");
    FontPickerDialog::setFilePickerForTests(nullptr);
    FontPickerDialog::setConfirmForTests(nullptr);
}

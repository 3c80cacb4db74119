// The "Select role" list of a new story shows each role's description on at most two lines,
// the second cut with "…" when the description goes on, and the whole of it on pointing.
#include "core/store/PathUtils.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"
#include "ui/framework/PopupDialog.h"
#include "ui/shell/MyApp.h"
#include "ui/story/StoryCreationPage.h"
#include "ui/story/StoryUi.h"

#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <gtest/gtest.h>
#include <cstdlib>
#include <memory>

// Stores one role with a long description and one with a short one, opens the role selection
// dialog of a story page in a shown app window, and checks the list in two ways. First it asks
// StoryUi::roleRowLines for the text lines of a row, then it grabs the first row as an image and
// counts the lines drawn in it. The roles are saved before the page is made, and events are
// processed after the window, page and dialog appear, so that the rows have their geometry before
// they are measured.
TEST(StoryRoleRows, ALongDescriptionEndsInAnEllipsisOnItsSecondLine)
{
    PathUtils::init();
    Preferences::instance().setBool(QStringLiteral("has_accepted_privacy"), true);
    auto app = std::make_unique<MyApp>(0xFFD4AF37);
    app->resize(420, 800);
    app->show();
    QCoreApplication::processEvents();
    QString longText;
    // Twelve copies of a 69-character sentence give 828 characters, far more than two lines of a
    // 420 px window can hold.
    for (int i = 0; i < 12; ++i) longText += QStringLiteral("The keeper of the northern lighthouse writes in her log every night. ");
    StorageService().saveRoleConfigs(Json::array({Json{{"id", "A"}, {"name", "Ann"}, {"desp", longText.toStdString()}},
                                                  Json{{"id", "B"}, {"name", "Ben"}, {"desp", "Short."}}}));
    auto* page = new StoryCreationPage({});
    auto shown = app->navigator()->push(page);
    QCoreApplication::processEvents();
    auto dialog = page->showRoleSelectionDialog();
    QCoreApplication::processEvents();
    ASSERT_TRUE(app->navigator()->topDialog());
    auto* list = app->navigator()->topDialog()->findChild<QListView*>("storyRoleSelectionList");
    ASSERT_TRUE(list);
    QCoreApplication::processEvents();
    // Builds by hand the style option a delegate is given for a row: its real rectangle, a check
    // box, a 40 px decoration and text. With another rectangle or decoration size the lines could
    // break at other words than the drawn ones.
    auto linesOf = [list](int row) {
        const QModelIndex i = list->model()->index(row, 0);
        QStyleOptionViewItem opt;
        opt.initFrom(list->viewport());
        opt.rect = list->visualRect(i);
        opt.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasDisplay;
        opt.decorationSize = QSize(40, 40);
        return StoryUi::roleRowLines(i, opt, list);
    };
    const QStringList cut = linesOf(0);
    // The name and two description lines. It must be an ASSERT, because cut[2] is read below.
    ASSERT_EQ(cut.size(), 3) << cut.join(" | ").toStdString();
    EXPECT_EQ(cut[0], "Ann");
    EXPECT_TRUE(cut[2].endsWith(QStringLiteral("…"))) << cut[2].toStdString();
    EXPECT_TRUE(longText.startsWith(cut[1])) << "the description starts on the line under the name";
    const QModelIndex first = list->model()->index(0, 0);
    EXPECT_GE(list->visualRect(first).height(), 3 * list->fontMetrics().lineSpacing()) << "the row has room for its three lines";
    EXPECT_EQ(first.data(Qt::ToolTipRole).toString(), longText) << "the whole description on pointing";
    EXPECT_EQ(linesOf(1), QStringList({"Ben", "Short."}));

    // What is drawn: nothing wider than the list, and the description's two lines one under the
    // other, not run together on one.
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0) << "the rows scroll sideways";
    const QImage row = list->viewport()->grab(list->visualRect(first)).toImage();
    ASSERT_FALSE(row.isNull());
    // A band is a run of neighbouring pixel rows with ink, counted at its first row. Ink in the
    // pattern no, yes, yes, no, yes gives 2; lines drawn over each other would give 1.
    int bands = 0;
    bool inked = false;
    for (int y = 0; y < row.height(); ++y) {
        // The background is sampled anew for each pixel row, so a ground that changes from top to
        // bottom is not taken for ink. The scan below ends before this column.
        const QColor ground = row.pixelColor(row.width() - 2, y);
        bool ink = false;
        // Only the right half is scanned: the short name does not reach it but both description
        // lines do, hence two bands and not three.
        for (int x = row.width() / 2; x < row.width() - 4 && !ink; ++x) {
            const QColor c = row.pixelColor(x, y);
            ink = std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) + std::abs(c.blue() - ground.blue()) > 90;
        }
        if (ink && !inked) ++bands;
        inked = ink;
    }
    EXPECT_EQ(bands, 2) << "lines of the description drawn across the right half of the row";
}

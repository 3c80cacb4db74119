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
#include <QStyleOptionViewItem>
#include <gtest/gtest.h>
#include <memory>

TEST(StoryRoleRows, ALongDescriptionEndsInAnEllipsisOnItsSecondLine)
{
    PathUtils::init();
    Preferences::instance().setBool(QStringLiteral("has_accepted_privacy"), true);
    auto app = std::make_unique<MyApp>(0xFFD4AF37);
    app->resize(420, 800);
    app->show();
    QCoreApplication::processEvents();
    QString longText;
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
    ASSERT_EQ(cut.size(), 3) << cut.join(" | ").toStdString();
    EXPECT_EQ(cut[0], "Ann");
    EXPECT_TRUE(cut[2].endsWith(QStringLiteral("…"))) << cut[2].toStdString();
    EXPECT_TRUE(longText.startsWith(cut[1])) << "the description starts on the line under the name";
    const QModelIndex first = list->model()->index(0, 0);
    EXPECT_GE(list->visualRect(first).height(), 3 * list->fontMetrics().lineSpacing()) << "the row has room for its three lines";
    EXPECT_EQ(first.data(Qt::ToolTipRole).toString(), longText) << "the whole description on pointing";
    EXPECT_EQ(linesOf(1), QStringList({"Ben", "Short."}));
}

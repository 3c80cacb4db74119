#include "ui/widgets/SearchBar.h"

#include "support/UiTestHelpers.h"

#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {
void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
// Lets every slide that a step started run to its end.
void settle() { pause(SearchBar::kSlideMs * 2); }
}

// The bar after a sequence of opens and shuts, each step taken while the slide before it is
// still running: the last step decides, whatever an older slide does when it ends.
TEST(SearchBar, LastStepDecidesEvenMidSlide)
{
    using Step = std::function<void(SearchBar&)>;
    const Step open = [](SearchBar& b) { b.open(); };
    const Step slideShut = [](SearchBar& b) { b.slideShut(); };
    const Step shut = [](SearchBar& b) { b.shut(); };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool visible;
        int maxHeight;
    };
    const Case cases[] = {
        {"opened", {open}, true, SearchBar::kOpenHeight},
        {"opened then slid shut", {open, slideShut}, false, 0},
        {"reopened while sliding shut", {open, slideShut, open}, true, SearchBar::kOpenHeight},
        {"shut at once while opening", {open, shut}, false, 0},
        {"slid shut, reopened, shut at once", {open, slideShut, open, shut}, false, 0},
    };
    for (const Case& c : cases) {
        QWidget host;
        auto* col = new QVBoxLayout(&host);
        auto* bar = new SearchBar(QPixmap(), QIcon(), &host);
        col->addWidget(bar);
        host.show();
        EXPECT_FALSE(bar->isVisible()) << c.name;
        for (const Step& s : c.steps) {
            s(*bar);
            pause(SearchBar::kSlideMs / 4);
        }
        settle();
        EXPECT_EQ(bar->isVisible(), c.visible) << c.name;
        EXPECT_EQ(bar->isOpen(), c.visible) << c.name;
        EXPECT_EQ(bar->maximumHeight(), c.maxHeight) << c.name;
    }
}

TEST(SearchBar, CloseButtonAsksThePageAndLeavesTheFieldAlone)
{
    SearchBar bar{QPixmap(), QIcon()};
    bar.open();
    bar.field()->setText("kept");
    int asked = 0;
    QObject::connect(&bar, &SearchBar::closeClicked, [&] { ++asked; });
    clickAt(bar.closeButton(), bar.closeButton()->rect().center());
    EXPECT_EQ(asked, 1);
    // The page decides how the query ends (quietly or through textChanged) and how the bar shuts.
    EXPECT_EQ(bar.field()->text(), "kept");
    EXPECT_TRUE(bar.isOpen());
}

/*
 * Runs a floating panel through placing, moving and resizing and checks the rectangle that
 * results. Each table row starts from a fresh geometry, places it once and applies its steps in
 * order, so later steps build on the clamped outcome of earlier ones. Size is held as fractions of
 * the window, position as insets that outlive a change of window size.
 */
#include "core/shell/CreatorPanelGeometry.h"

#include <gtest/gtest.h>

namespace {
struct Step {
    enum Kind { Move, Resize } kind;
    double dx, dy;
};
struct Case {
    const char* name;
    double W, H;
    std::vector<Step> steps;
    double wf, hf;       // fractions afterwards
    QRectF rect;         // panel rectangle in window coordinates afterwards
};

class PanelGeometryTable : public ::testing::TestWithParam<Case> {};
}

TEST_P(PanelGeometryTable, PlacesMovesAndResizes)
{
    const Case& c = GetParam();
    CreatorPanelGeometry g;
    g.place(c.W, c.H);
    for (const Step& s : c.steps) {
        if (s.kind == Step::Move) g.move(s.dx, s.dy, c.W, c.H);
        else g.resize(s.dx, s.dy, c.W, c.H);
    }
    EXPECT_DOUBLE_EQ(g.widthFraction, c.wf) << c.name;
    EXPECT_DOUBLE_EQ(g.heightFraction, c.hf) << c.name;
    const QRectF r = g.panelRect(c.W, c.H);
    EXPECT_NEAR(r.x(), c.rect.x(), 1e-9) << c.name;
    EXPECT_NEAR(r.y(), c.rect.y(), 1e-9) << c.name;
    EXPECT_NEAR(r.width(), c.rect.width(), 1e-9) << c.name;
    EXPECT_NEAR(r.height(), c.rect.height(), 1e-9) << c.name;
}

// The rows fit a height of fraction x H less the 30 of the strip: 0.6 x 800 - 30 = 450. A resize
// by +100 adds 100 / 800 = 0.125 to the fraction, giving 0.725 and 550. Both fractions stay within
// 0.5 and 0.8. In the last row the panel sits at y 350 and grows to 610, which would end at 960,
// so it moves up to 800 - 610 = 190.
INSTANTIATE_TEST_SUITE_P(All, PanelGeometryTable, ::testing::Values(
    // 800 wide, 450 high, 100 from the left, 160 below the drag strip.
    Case{"first placement", 1000, 800, {}, 0.8, 0.6, QRectF(100, 190, 800, 450)},
    Case{"drag far up-left stops at 0,0", 1000, 800, {{Step::Move, -5000, -5000}}, 0.8, 0.6, QRectF(0, 30, 800, 450)},
    Case{"drag far right stops at W-w", 1000, 800, {{Step::Move, 5000, 0}}, 0.8, 0.6, QRectF(200, 190, 800, 450)},
    Case{"drag far down: bottom meets the area", 1000, 800, {{Step::Move, 0, 5000}}, 0.8, 0.6, QRectF(100, 350, 800, 450)},
    Case{"moves accumulate", 1000, 800, {{Step::Move, -10, 5}, {Step::Move, -10, 5}}, 0.8, 0.6, QRectF(80, 200, 800, 450)},
    Case{"resize by (-200,+100)", 1000, 800, {{Step::Resize, -200, 100}}, 0.6, 0.725, QRectF(100, 190, 600, 550)},
    Case{"resize beyond bounds clamps", 1000, 800, {{Step::Resize, 5000, 5000}}, 0.8, 0.8, QRectF(100, 190, 800, 610)},
    Case{"resize below bounds clamps", 1000, 800, {{Step::Resize, -5000, -5000}}, 0.5, 0.5, QRectF(100, 190, 500, 370)},
    Case{"grown panel pushed back inside", 1000, 800, {{Step::Move, 0, 5000}, {Step::Resize, 0, 160}}, 0.8, 0.8, QRectF(100, 190, 800, 610)}));

TEST(CreatorPanelGeometry, UnplacedPanelIsCentredAndShrunkWindowCutsIt)
{
    CreatorPanelGeometry g;
    // Without a call to place, the rectangle is the same as after a first placement.
    EXPECT_EQ(g.panelRect(1000, 800), QRectF(100, 190, 800, 450));
    g.place(1000, 800);
    // The window shrank to 400 x 300: the insets stay and the panel is cut at the edges.
    const QRectF r = g.panelRect(400, 300);
    EXPECT_DOUBLE_EQ(r.x(), 100);
    EXPECT_DOUBLE_EQ(r.y(), 190);
    EXPECT_DOUBLE_EQ(r.width(), 300);  // 320 wide, cut at the right edge
    // The height would be 0.6 x 300 - 30 = 150, but only 300 - 190 = 110 is left below the top
    // edge.
    EXPECT_DOUBLE_EQ(r.height(), 110); // cut at the bottom of the 270-high area
}

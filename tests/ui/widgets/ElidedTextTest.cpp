// Text that does not fit is elided with a tooltip or wrapped, never cut off.
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/WrapButton.h"

#include <QHBoxLayout>
#include <gtest/gtest.h>

// Checks ElidedLabel and WrapButton against their own font metrics and size hints, so most
// expectations do not hang on one font. For the label, text() must stay whole while shownText()
// and shownLines() hold what fits; for the button, the height asked for must grow as the width
// shrinks. Each widget gets its size first, because what it shows depends on it.
TEST(ElidedLabel, EndsInAnEllipsisOnlyWhenTheTextDoesNotFit)
{
    const struct {
        const char* text;
        int width;
        bool elided;
    } cases[] = {
        {"Alice", 300, false},
        {"A role name far too long to be shown in a narrow list row", 120, true},
        {"两行\n文本", 300, false},
        {"很长的角色名称很长的角色名称很长的角色名称很长的角色名称", 100, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ElidedLabel l(QString::fromUtf8(c.text));
        l.resize(c.width, 24);
        EXPECT_EQ(l.isElided(), c.elided);
        EXPECT_EQ(l.text(), QString::fromUtf8(c.text)) << "the whole text is kept";
        EXPECT_LE(l.fontMetrics().horizontalAdvance(l.shownText()), c.width);
        if (c.elided) { EXPECT_TRUE(l.shownText().endsWith(QStringLiteral("…"))); }
    }
}

TEST(ElidedLabel, LayoutsMayMakeItNarrowWithoutClippingNeighbours)
{
    QWidget row;
    auto* h = new QHBoxLayout(&row);
    auto* name = new ElidedLabel(QStringLiteral("An extremely long role name that keeps on going"), &row);
    auto* fixed = new QWidget(&row);
    fixed->setFixedWidth(80);
    // The stretch gives the name what is left over: at most 120 of the 200 px once the fixed
    // widget has its 80.
    h->addWidget(name, 1);
    h->addWidget(fixed);
    row.resize(200, 30);
    row.show();
    // A plain QLabel without wrapping asks for its whole text as minimum width, which would force
    // the row wider. The small minimum here is what lets the layout squeeze the name.
    EXPECT_LT(name->minimumSizeHint().width(), 30);
    EXPECT_EQ(fixed->width(), 80);
    EXPECT_TRUE(name->isElided());
}

TEST(WrapButton, NarrowButtonsTakeMoreLinesAndAskForTheirHeight)
{
    WrapButton b(QStringLiteral("Knowledge Book Management"));
    // Both widths come from the button itself: its preferred width holds the text on one line, its
    // minimum width forces a wrap.
    const int wide = b.sizeHint().width();
    b.resize(wide, b.heightForWidth(wide));
    EXPECT_EQ(b.lineCount(), 1);
    const int narrow = b.minimumSizeHint().width();
    // If the two widths were equal, the comparisons below would say nothing about wrapping.
    ASSERT_LT(narrow, wide);
    EXPECT_GT(b.heightForWidth(narrow), b.heightForWidth(wide));
    b.resize(narrow, b.heightForWidth(narrow));
    EXPECT_GE(b.lineCount(), 2);
}

TEST(ElidedLabel, WrapsOntoItsLinesAndElidesTheLastOne)
{
    const QString longText = QStringLiteral("A conversation about the weather, the sea and a long walk along the cliffs "
                                            "that went on until the evening came and the lights of the harbour were lit");
    // The last row is short enough for one line but has a line break, so it takes two lines and
    // loses nothing.
    const struct {
        QString text;
        int lines;
        bool elided;
    } cases[] = {
        {QStringLiteral("Short"), 1, false},
        {longText, 2, true},
        {QStringLiteral("第一行\n第二行"), 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        ElidedLabel l(c.text);
        // The limit is set before the height is asked for, because it caps the lines counted: the
        // long text gets the height of two lines, not of all it would need.
        l.setMaximumLines(2);
        l.resize(200, l.heightForWidth(200));
        const QStringList lines = l.shownLines();
        EXPECT_EQ(lines.size(), c.lines);
        EXPECT_EQ(l.isElided(), c.elided);
        // The height follows the lines really used, so "Short" asks for one line although two are
        // allowed.
        EXPECT_EQ(l.heightForWidth(200), c.lines * l.fontMetrics().lineSpacing());
        for (const QString& line : lines) EXPECT_LE(l.fontMetrics().horizontalAdvance(line), 200) << line.toStdString();
        if (c.elided) { EXPECT_TRUE(lines.last().endsWith(QStringLiteral("…"))); }
        EXPECT_EQ(l.text(), c.text);
    }
}

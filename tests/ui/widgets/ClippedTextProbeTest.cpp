// The probe the page audit uses finds cut-off text and stays silent where text fits, wraps or
// is elided.
#include "support/ClippedText.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QScrollArea>
#include <QPushButton>
#include <gtest/gtest.h>
#include <functional>

// Puts one control at a time into a small host widget, runs clippedTexts over the host and
// compares what it finds with the expected answer. The first test takes labels, buttons and check
// boxes from a table whose rows each carry a function that builds the control; the second covers a
// page inside a scroll area. The host is shown before the probe runs, so that sizes and visibility
// are real, and describeClipped puts the findings into the failure message.
TEST(ClippedTextProbe, ReportsTextThatCannotFitAndNothingElse)
{
    const QString longText = QStringLiteral("Knowledge Book Management and everything around it");
    const struct {
        const char* what;
        // The control gets the host as its parent, so it is destroyed with the host at the end of
        // each turn.
        std::function<QWidget*(QWidget*)> make; // builds one control inside the 120 px host
        bool clipped;
    } cases[] = {
        {"label wider than its room", [&](QWidget* h) { return new QLabel(longText, h); }, true},
        {"short label", [](QWidget* h) { return new QLabel(QStringLiteral("OK"), h); }, false},
        {"eliding label", [&](QWidget* h) { return new ElidedLabel(longText, h); }, false},
        {"wrapped label with its height",
         [&](QWidget* h) {
             auto* l = new QLabel(longText, h);
             l->setWordWrap(true);
             // The height is asked for at 120 px, the width the loop sets later, so all wrapped
             // lines have room.
             l->setFixedHeight(l->heightForWidth(120));
             return l;
         },
         false},
        {"wrapped label held to one line",
         [&](QWidget* h) {
             auto* l = new QLabel(longText, h);
             l->setWordWrap(true);
             // With room for one line only, the wrapped lines below it are lost, so height alone
             // can make a text clipped.
             l->setFixedHeight(l->fontMetrics().lineSpacing());
             return l;
         },
         true},
        {"label too low for its line",
         [](QWidget* h) {
             auto* l = new QLabel(QStringLiteral("OK"), h);
             l->setFixedHeight(4);
             return l;
         },
         true},
        {"narrow button", [&](QWidget* h) { return new QPushButton(longText, h); }, true},
        {"wrapping button", [&](QWidget* h) { return new WrapButton(longText, h); }, false},
        {"narrow check box", [&](QWidget* h) { return new QCheckBox(longText, h); }, true},
        {"short check box", [](QWidget* h) { return new QCheckBox(QStringLiteral("On"), h); }, false},
        {"hidden label", [&](QWidget* h) {
             auto* l = new QLabel(longText, h);
             // An explicit hide() outlasts host.show(). This text would be too wide if seen, so
             // the row proves that hidden widgets are skipped.
             l->hide();
             return l;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget host;
        host.resize(120, 200);
        QWidget* w = c.make(&host);
        // setFixedHeight makes minimum and maximum equal, which marks the cases that chose their
        // own height; the others get 40 px.
        const bool fixedHeight = w->minimumHeight() == w->maximumHeight();
        w->setGeometry(0, 0, 120, fixedHeight ? w->height() : 40);
        host.show();
        const QList<ClippedText> found = clippedTexts(&host);
        EXPECT_EQ(!found.isEmpty(), c.clipped) << describeClipped(found).toStdString();
    }
}

TEST(ClippedTextProbe, ReportsAPageWiderThanItsScrollAreaWithoutAScrollBar)
{
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "wide content" : "content that fits");
        QWidget host;
        host.resize(300, 200);
        QScrollArea area(&host);
        area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* content = new QWidget;
        content->setMinimumWidth(wide ? 600 : 100);
        area.setWidget(content);
        // A resizable content follows the viewport but never goes below its minimum width: 100
        // stretches to fit, while 600 stays 600 in a 300 px area and, with the bar off, its right
        // part has no scroll bar to reach it.
        area.setWidgetResizable(true);
        area.resize(300, 200);
        host.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(clippedTexts(&host).size(), wide ? 1 : 0) << describeClipped(clippedTexts(&host)).toStdString();
    }
}

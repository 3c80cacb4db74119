/*
 * Checks how the status bar turns a map of fields into entries and separators, hides itself when
 * there are none, and scrolls sideways within its limits when they are wider than the bar.
 */
#include "ChatUiFixture.h"
#include "ui/chat/ChatStatusBar.h"

#include <QWheelEvent>

TEST_F(ChatUiFixture, StatusBarEntries)
{
    struct Case {
        Json fields;
        QStringList entries;
        int separators;
    };
    // A value without a bar is shown after its key, as "HP: 80". With one, the first part takes
    // the key's place, a third part is dropped, and an empty first part falls back to the key.
    // Separators stand between entries, so three entries have two.
    const std::vector<Case> cases = {
        {Json::object(), {}, 0},
        {{{"HP", "80"}}, {"HP: 80"}, 0},
        {{{"Mood", "❤️|80"}}, {"❤️ 80"}, 0},
        {{{"Gold", "A|B|C"}}, {"A B"}, 0},
        {{{"HP", "|80"}}, {"HP: 80"}, 0},
        {{{"HP", "80"}, {"MP", "3"}, {"Place", "Inn"}}, {"HP: 80", "MP: 3", "Place: Inn"}, 2},
    };
    for (const Case& c : cases) {
        auto* bar = show(new ChatStatusBar);
        bar->setFields(c.fields);
        EXPECT_EQ(bar->entryTexts(), c.entries) << c.fields.dump();
        EXPECT_EQ(bar->separatorCount(), c.separators) << c.fields.dump();
        // An empty field map draws nothing at all.
        EXPECT_EQ(bar->isVisible(), !c.entries.isEmpty()) << c.fields.dump();
    }
}

TEST_F(ChatUiFixture, StatusBarWiderThanTheScreenScrolls)
{
    auto* host = show(new QWidget);
    auto* bar = new ChatStatusBar(host);
    bar->setFields({{"HP", "80"}});
    bar->setGeometry(0, 0, 300, bar->sizeHint().height());
    EXPECT_EQ(bar->maxScroll(), 0); // one field fits
    Json fields = Json::object();
    for (int i = 0; i < 20; ++i) fields["Field" + std::to_string(i)] = "a long value " + std::to_string(i);
    bar->setFields(fields);
    EXPECT_GT(bar->maxScroll(), 0);
    // Qt counts 120 per wheel notch, so -240 is two notches down, and this vertical turn has to
    // move the strip sideways.
    QWheelEvent wheel(QPointF(50, 5), bar->mapToGlobal(QPointF(50, 5)), QPoint(), QPoint(0, -240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(bar, &wheel);
    EXPECT_GT(bar->scroll(), 0);
    // Far beyond the end, so the position must be clamped to maxScroll.
    bar->setScroll(100000);
    EXPECT_EQ(bar->scroll(), bar->maxScroll());
    EXPECT_DOUBLE_EQ(bar->stripOpacity(), 0.8);
}

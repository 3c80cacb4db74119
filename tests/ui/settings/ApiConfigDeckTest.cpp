// The Settings tab's deck of API configuration cards: drawn by one widget, with taps, swipes,
// keys and the menu reaching the configuration under the pointer.
#include "support/TaskRunner.h"
#include "support/UiTestHelpers.h"
#include "ui/settings/ApiConfigDeck.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <gtest/gtest.h>

namespace {
// The last configuration is the active one, and those with an odd index have an embedding model:
// of two, number 0 has none and number 1 has "embed".
std::vector<Json> configs(int n)
{
    std::vector<Json> out;
    for (int i = 0; i < n; ++i)
        out.push_back(Json{{"id", std::to_string(i)}, {"name", "Config " + std::to_string(i)},
                           {"apiKey", "sk-abcdefghijklmnop" + std::to_string(i)}, {"apiBaseUrl", "https://api.example.com/v1"},
                           {"chatModel", "model"}, {"embeddingModel", i % 2 ? "embed" : ""}, {"isActive", i == n - 1 ? "true" : "false"}});
    return out;
}

// Puts a deck in a shown window and writes its callbacks down as text such as "tap 2", so one list
// comparison checks the kind, the card and the order.
struct Deck {
    QWidget window;
    ApiConfigDeck* deck;
    QStringList calls;
    // What onDelete answers: true means the card goes and slides out, false lets it return to its
    // place.
    bool deleteLeaves = false;
    explicit Deck(int n, bool spread = false)
    {
        window.resize(480, 900);
        deck = new ApiConfigDeck(&window);
        deck->onTap = [this](int i) { calls << QStringLiteral("tap %1").arg(i); };
        deck->onActivate = [this](int i) { calls << QStringLiteral("activate %1").arg(i); };
        deck->onEdit = [this](int i) { calls << QStringLiteral("edit %1").arg(i); };
        deck->onDelete = [this](int i) {
            calls << QStringLiteral("delete %1").arg(i);
            return deleteLeaves;
        };
        set(n, spread);
        window.show();
        QCoreApplication::processEvents();
    }
    // Lays the cards out without animation, so positions can be checked at once. The width is set
    // again while the height stays the one the deck chose.
    void set(int n, bool spread)
    {
        deck->setConfigs(configs(n), spread, false);
        deck->resize(480, deck->height());
    }
    // A press at `from`, a move in steps by `by`, a release there.
    void drag(QPoint from, QPoint by)
    {
        // sendEvent delivers straight to the deck and returns when it is handled, so the calls of
        // a release are recorded by the time drag() returns.
        auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
            QMouseEvent e(type, QPointF(at), deck->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
            QApplication::sendEvent(deck, &e);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        // Four even steps: a drag by -120 passes -30, -60 and -90 first. Moves name no button of
        // their own but report the left one as held.
        for (int step = 1; step <= 4; ++step) send(QEvent::MouseMove, from + by * step / 4, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, from + by, Qt::LeftButton, Qt::NoButton);
    }
};
}

TEST(ApiConfigDeck, HoldsNoWidgetPerConfiguration)
{
    Deck d(3);
    // Taken with 3 cards as the baseline; the later counts with 200 cards, stacked and spread,
    // must equal it.
    const int few = int(d.deck->findChildren<QWidget*>().size());
    d.set(200, false);
    EXPECT_EQ(int(d.deck->findChildren<QWidget*>().size()), few) << "the same widgets for 3 and 200 configurations";
    EXPECT_EQ(d.deck->count(), 200);
    // Stacked, a card adds a 10 pixel strip to a face of 200: 200 cards give 2000 + 200 = 2200.
    EXPECT_EQ(d.deck->height(), 200 * 10 + 200);
    // Still each card answers on its own strip, the front one on its whole face.
    clickAt(d.deck, QPoint(240, 150 * 10 + 5));
    clickAt(d.deck, d.deck->itemRect(199, "activate").center());
    // The front card starts at 1990, so y = 2140 lies on its face, far below the strips.
    clickAt(d.deck, QPoint(240, 199 * 10 + 150));
    EXPECT_EQ(d.calls, (QStringList{"tap 150", "activate 199", "tap 199"}));
    d.set(200, true);
    // Spread, a card takes 216 pixels: its face of 200 and a gap of 16.
    EXPECT_EQ(d.deck->height(), 200 * 216);
    EXPECT_EQ(d.deck->cardRect(150).top(), 150 * 216);
    EXPECT_EQ(int(d.deck->findChildren<QWidget*>().size()), few);
}

TEST(ApiConfigDeck, PointsReachTheCardAndPartUnderThem)
{
    // One point and what lies there. Card -1 stands for no card, and an empty part for the bare
    // face of a card.
    struct Case {
        bool spread;
        QPoint at;
        int card;
        const char* part;
    };
    // Four cards, 480 wide: stacked at 0, 10, 20, 30; spread at 0, 216, 432, 648.
    const Case cases[] = {
        {false, {240, 5}, 0, ""},           {false, {240, 15}, 1, ""},
        {false, {240, 25}, 2, ""},          {false, {240, 45}, 3, "name"},
        {false, {450, 54}, 3, "activate"},  {false, {450, 34}, 3, ""}, // card 2's button lies under card 3
        {false, {240, 229}, 3, ""},         {false, {240, 231}, -1, ""},
        {true, {240, 205}, -1, ""},         {true, {450, 216 + 24}, 1, "activate"},
        {true, {100, 216 + 24}, 1, "name"}, {true, {100, 432 + 55}, 2, "key"},
        {true, {5, 648 + 100}, 3, ""},      {true, {479, 5}, 0, ""},
    };
    Deck d(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.spread ? "spread " : "stacked ") << c.at.x() << "," << c.at.y());
        d.set(4, c.spread);
        // The same point is first asked through hitTest and then really clicked, so the two cannot
        // disagree unnoticed.
        const auto [card, part] = d.deck->hitTest(c.at);
        EXPECT_EQ(card, c.card);
        EXPECT_EQ(part, QString::fromLatin1(c.part));
        d.calls.clear();
        clickAt(d.deck, c.at);
        // No card means no call, and the button activates. The other parts, name and key included,
        // count as a tap on the card.
        const QString expected = c.card < 0               ? QString()
                                 : QString::fromLatin1(c.part) == "activate" ? QStringLiteral("activate %1").arg(c.card)
                                                                            : QStringLiteral("tap %1").arg(c.card);
        EXPECT_EQ(d.calls.join(','), expected);
    }
}

TEST(ApiConfigDeck, CardsShowTheMaskedKeyAndTheEmbeddingOnlyWhenSet)
{
    Deck d(2, true);
    // The key of configuration 0 is "sk-abcdefghijklmnop0": its first 8 characters, three dots and
    // its last 4.
    EXPECT_EQ(d.deck->partText(0, "key"), "sk-abcde...nop0");
    EXPECT_EQ(d.deck->partText(0, "name"), "Config 0");
    // An empty embedding model takes no place on the card, so its rectangle is null and cannot be
    // hit.
    EXPECT_TRUE(d.deck->itemRect(0, "embeddingModel").isNull());
    EXPECT_EQ(d.deck->partText(1, "embeddingModel"), "embed");
    EXPECT_FALSE(d.deck->itemRect(1, "embeddingModel").isNull());
}

TEST(ApiConfigDeck, SwipesActOnTheDraggedCardOnly)
{
    struct Case {
        QPoint from, by;
        bool leaves;
        const char* calls;
        int restsAt; // the dragged card's offset once the animations end
    };
    const Case cases[] = {
        {{240, 15}, {-120, 0}, false, "edit 1", 0},
        {{240, 15}, {120, 0}, false, "delete 1", 0},
        {{240, 25}, {120, 4}, true, "delete 2", 480}, // the card that leaves slides out
        {{240, 15}, {40, 0}, false, "", 0},           // too short: back, and no tap
        {{240, 15}, {10, 60}, false, "", 0},          // up and down is no swipe; released on another card
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from.y() << " by " << c.by.x() << "," << c.by.y());
        // A new deck for each case, since a card that has slid out would stay displaced for the
        // next one.
        Deck d(4);
        d.deleteLeaves = c.leaves;
        d.drag(c.from, c.by);
        // The callback has run by the time of the release; the waits below are for the movement
        // that follows it.
        EXPECT_EQ(d.calls.join(','), QString::fromLatin1(c.calls));
        // Back at rest means both that the offset is 0 and that no card is marked as swiped any
        // more.
        if (c.restsAt == 0) {
            EXPECT_TRUE(waitUntil([&] { return d.deck->swipingCard() == -1 && d.deck->swipeOffset() == 0; }, 2000));
        } else {
            // 480 is the width of the deck, so the card is fully outside. It stays marked as
            // swiped, and the point (240, 25) now meets card 1, which covers 10 to 210.
            EXPECT_TRUE(waitUntil([&] { return d.deck->swipeOffset() == c.restsAt; }, 2000));
            EXPECT_EQ(d.deck->swipingCard(), 2);
            EXPECT_EQ(d.deck->hitTest(c.from).first, 1) << "the card has left the point it was dragged from";
        }
    }

    // While the drag lasts the card follows the pointer; the others stay.
    Deck d(4, true);
    // y = 300 lies on card 1, which covers 216 to 416 when spread. The press and the single move
    // are sent by hand because drag() would also release.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(240, 300), d.deck->mapToGlobal(QPointF(240, 300)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(d.deck, &press);
    QMouseEvent move(QEvent::MouseMove, QPointF(180, 302), d.deck->mapToGlobal(QPointF(180, 302)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(d.deck, &move);
    EXPECT_EQ(d.deck->swipingCard(), 1);
    // From x = 240 to 180 is -60. The card now ends at 420, which leaves x = 470 bare.
    EXPECT_EQ(d.deck->swipeOffset(), -60);
    EXPECT_EQ(d.deck->hitTest(QPoint(470, 300)).first, -1) << "the moved card left the right edge uncovered";
}

TEST(ApiConfigDeck, KeysAndMenuActOnTheCurrentCard)
{
    Deck d(4);
    d.deck->setFocus();
    clickAt(d.deck, QPoint(240, 25)); // card 2 becomes the current one
    ASSERT_EQ(d.deck->currentCard(), 2);
    // Delete, F2 and Return act on card 2. Up moves to card 1 without a call, Space taps it and
    // Ctrl+Space activates it. Two more Ups reach card 0 and stay there, and Enter edits it.
    pressKey(d.deck, Qt::Key_Delete);
    pressKey(d.deck, Qt::Key_F2);
    pressKey(d.deck, Qt::Key_Return);
    pressKey(d.deck, Qt::Key_Up);
    pressKey(d.deck, Qt::Key_Space);
    pressKey(d.deck, Qt::Key_Space, Qt::ControlModifier);
    pressKey(d.deck, Qt::Key_Up);
    pressKey(d.deck, Qt::Key_Up); // stops at the first card
    pressKey(d.deck, Qt::Key_Enter);
    EXPECT_EQ(d.calls, (QStringList{"tap 2", "delete 2", "edit 2", "edit 2", "tap 1", "activate 1", "edit 0"}));

    // The menu on a card offers Edit and Delete for that card.
    for (const char* choice : {"Delete", "Edit"}) {
        d.calls.clear();
        // The menu holds up sendEvent until it closes, so the choice has to be scheduled
        // beforehand; the timer fires while the menu is open.
        QTimer::singleShot(50, [choice] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            for (QAction* a : menu->actions())
                if (a->text() == QLatin1String(choice)) menu->setActiveAction(a);
            pressKey(menu, Qt::Key_Return);
        });
        // y = 15 is the strip of card 1, while the keys above left card 0 as the current one: the
        // menu goes by the pointer.
        const QPoint at(240, 15);
        QContextMenuEvent e(QContextMenuEvent::Mouse, at, d.deck->mapToGlobal(at));
        QApplication::sendEvent(d.deck, &e);
        EXPECT_EQ(d.calls, QStringList{QStringLiteral("%1 1").arg(QString::fromLatin1(choice).toLower())});
    }
}

TEST(ApiConfigDeck, PositionsAnimateBetweenTheLayouts)
{
    Deck d(3);
    // The last argument asks for the animated change: card 2 travels from 2 * 10 = 20 to 2 * 216 =
    // 432.
    d.deck->setConfigs(configs(3), true, true);
    EXPECT_EQ(d.deck->height(), 3 * 216) << "the height is the target's at once";
    EXPECT_EQ(d.deck->cardRect(2).top(), 20) << "cards start where the other layout had them";
    // The condition never holds, so this just lets events run for 120 ms and stops the cards
    // partway.
    waitUntil([&] { return false; }, 120);
    const int midway = d.deck->cardRect(2).top();
    EXPECT_GT(midway, 20);
    EXPECT_LT(midway, 432);
    EXPECT_TRUE(waitUntil([&] { return d.deck->cardRect(2).top() == 432; }, 1000));
}

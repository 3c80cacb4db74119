/*
 * Drives a ChatMessageList inside a shown window and checks it from outside: which rows have
 * widgets, where they lie, what the bubbles hold and what a screen reader is told. Tests take a
 * list from ListTest::list() or build one by hand, change it through setMessages() or the model's
 * setMessageContent(), and flush the model or lay out again before looking at the result. Scroll
 * offsets count from the bottom: 0 shows the newest message, and larger values go towards older
 * ones. Accessible children are numbered by message, so their indexes need not match the model's
 * rows.
 */
#include "ChatUiFixture.h"
#include "core/chatview/ChatMessageListModel.h"
#include "ui/chat/ChatBubble.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/chat/ChatMessageListView.h"
#include "ui/chat/ChatMessageAccessible.h"
#include "ui/chat/MarkdownBubbleText.h"
#include "ui/widgets/SwipeRow.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QPushButton>

namespace {
// Ids run from `firstId` and decide the rest: odd ones are the user's, even ones the assistant's,
// so conversation(2, 1000) gives an assistant message 1000 and a user message 1001. Tests rely on
// this to work out senders from positions.
Json conversation(int count, int firstId = 1)
{
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        const int id = firstId + i;
        // Ids are stored as strings, which is why lookups use "9" or "300". Multiples of five get
        // a second paragraph with Markdown in it, so row heights differ and message 5 can show
        // that marks are stripped when read aloud.
        list.push_back({{"id", std::to_string(id)},
                        {"role", id % 2 ? "user" : "assistant"},
                        {"content", "Message number " + std::to_string(id) + (id % 5 == 0 ? "\n\nwith **two** paragraphs" : "")},
                        {"timestamp", "2024-01-01T10:00:00"}});
    }
    return list;
}

// GoogleTest makes a new fixture for each test, so both counters start at 0. Within one test they
// add up over all lists made by list(), since the callbacks of each write to the same two fields.
struct ListTest : ChatUiFixture {
    int loadMore = 0, management = 0;
    // Configures the list fully before it is shown, then forces a layout, so a test can ask for
    // row widgets and positions as soon as this returns.
    ChatMessageList* list(const Json& messages, bool histories = false, bool hasMore = false, Json record = Json())
    {
        auto* l = new ChatMessageList;
        // A default-constructed Json is null, so leaving `record` out selects this one. Its names
        // are the senders the accessibility tests expect: Sam from the mask for user messages,
        // Aria from the role for replies.
        if (record.is_null()) record = {{"id", "c1"}, {"role", {{"name", "Aria"}}}, {"mask", {{"name", "Sam"}}}};
        // The last argument is a font size that wins over the record's own; with nullopt the
        // record's font_size counts, as the style test shows with 19 and then 12.
        l->setChatRecord(record, Json::object(), true, true, true, std::nullopt);
        ChatMessageListActions a;
        a.onLoadMore = [this] { ++loadMore; };
        a.onOpenManagement = [this] { ++management; };
        // Edit and delete do nothing here but must be set: the focus test needs bubbles that have
        // a swipe row, which goes with having these actions.
        a.onEdit = [](const Json&) {};
        a.onDelete = [](const Json&) {};
        l->setActions(a);
        l->setHasChatHistories(histories);
        l->setPaging(hasMore, false);
        l->setMessages(messages);
        show(l);
        l->view()->relayoutNow();
        return l;
    }
    // Covers only rows that have a widget at the moment, and the cast drops those of another type.
    // For a long conversation the result is therefore the bubbles around the view, not one per
    // message.
    template<typename W>
    QList<W*> rowWidgets(ChatMessageList* l)
    {
        QList<W*> out;
        for (int r : l->view()->rowsWithWidgets())
            if (auto* w = qobject_cast<W*>(l->view()->widgetForRow(r))) out << w;
        return out;
    }
    // Rows that left the view are hidden until they are deleted.
    QPushButton* button(ChatMessageList* l, const char* name)
    {
        // isVisibleTo() tells whether the button would show if the list did, so a button in a
        // hidden, outgoing row is passed over. A plain findChild() could return that stale one.
        // Null means no current row offers the button.
        for (QPushButton* b : l->findChildren<QPushButton*>(name))
            if (b->isVisibleTo(l)) return b;
        return nullptr;
    }
};
}

TEST_F(ListTest, EmptyConversationsShowTheirEntries)
{
    ChatMessageList* empty = list(Json::array());
    // The single row is the closing hint, so an empty conversation does not mean an empty model.
    EXPECT_EQ(empty->model()->rowCount(), 1);
    ASSERT_NE(empty->findChild<QLabel*>("closingHint"), nullptr);
    EXPECT_EQ(empty->findChild<QLabel*>("closingHint")->text(), "AI-generated · May contain mistakes");

    ChatMessageList* topics = list(Json::array(), true);
    ASSERT_NE(button(topics, "topics"), nullptr);
    EXPECT_EQ(button(topics, "topics")->text(), "Set or view topics");
    button(topics, "topics")->click();
    EXPECT_EQ(management, 1);
    // The topics button sits at the bottom, the hint above it.
    EXPECT_LT(topics->findChild<QLabel*>("closingHint")->mapTo(topics, QPoint()).y(),
              button(topics, "topics")->mapTo(topics, QPoint()).y());

    // With more to load, the load-more entry takes the topics button's place.
    ChatMessageList* more = list(Json::array(), true, true);
    EXPECT_EQ(button(more, "topics"), nullptr);
    ASSERT_NE(button(more, "loadMore"), nullptr);
    button(more, "loadMore")->click();
    EXPECT_EQ(loadMore, 1);
    // While an older page loads the entry is a spinner that does nothing.
    more->setPaging(true, true);
    // The paging change is laid out first; otherwise the lookup below could still meet the old
    // entry.
    more->view()->relayoutNow();
    EXPECT_EQ(button(more, "loadMore"), nullptr);
}

TEST_F(ListTest, OnlyRowsInViewHaveWidgets)
{
    ChatMessageList* l = list(conversation(1000), false, true);
    // The bounds are loose on purpose, because the number of rows that fit depends on font
    // metrics; what counts is that it stays far below 1000.
    const int created = l->view()->widgetsCreated();
    EXPECT_GT(created, 3);
    EXPECT_LT(created, 40);
    // The newest message sits at the bottom, drawn at offset 0.
    const int lastRow = l->model()->rowCount() - 1;
    ASSERT_NE(l->view()->widgetForRow(lastRow), nullptr);
    // QRect::bottom() is the last row of pixels inside the rectangle, hence the + 1: a row 50 high
    // at y 750 has bottom() 799 and ends at 800.
    EXPECT_EQ(l->view()->rowRect(lastRow).bottom() + 1, l->view()->viewport()->height());
    EXPECT_TRUE(l->view()->visibleRows().contains(lastRow));

    // Scrolling through the whole list keeps only a screenful of widgets alive.
    int most = 0;
    // maxOffset() is read again at each step, and the cap of 400 steps ends the loop even if the
    // top is never reached; the offset check after it then fails instead of the test hanging.
    for (int step = 0; step < 400 && l->view()->offset() < l->view()->maxOffset(); ++step) {
        l->view()->setOffset(l->view()->offset() + 400);
        most = std::max(most, int(l->view()->rowsWithWidgets().size()));
    }
    EXPECT_DOUBLE_EQ(l->view()->offset(), l->view()->maxOffset());
    EXPECT_LT(most, 40);
    EXPECT_TRUE(l->view()->visibleRows().contains(0)); // the hint at the very top
    // Widgets given to deleteLater() live until their DeferredDelete event is delivered.
    // Delivering those events now keeps bubbles that merely await deletion out of the count below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_LT(l->view()->viewport()->findChildren<ChatBubble*>(QString(), Qt::FindDirectChildrenOnly).size(), 40);
}

TEST_F(ListTest, AGrowingReplyKeepsItsBubbleAndTheBottom)
{
    Json messages = conversation(3);
    messages.push_back({{"id", "9"}, {"role", "assistant"}, {"content", ""}, {"timestamp", "t"}});
    ChatMessageList* l = list(messages);
    l->view()->setBottomInset(30);
    const int row = l->model()->rowOfId("9");
    auto* pending = qobject_cast<ChatBubble*>(l->view()->widgetForRow(row));
    ASSERT_NE(pending, nullptr);
    // An empty reply starts in the plain form and ends as a swipe row. The first chunk may
    // therefore bring a new widget, and `pending` is not compared with the later ones; from the
    // first chunk on the bubble must stay the same.
    EXPECT_EQ(pending->form(), ChatBubble::Form::plain);
    QString text;
    ChatBubble* bubble = nullptr;
    for (int i = 0; i < 30; ++i) {
        text += QStringLiteral("word%1 ").arg(i);
        // Chunks 9, 19 and 29 end a paragraph, so the reply also grows by whole blocks and not
        // just by longer lines.
        if (i % 10 == 9) text += "\n\n";
        messages[3]["content"] = text.toStdString();
        l->setMessages(messages);
        // The model may hold changes back, so they are flushed before the row's widget is looked
        // up.
        l->model()->flushPendingChanges();
        QCoreApplication::processEvents();
        auto* now = qobject_cast<ChatBubble*>(l->view()->widgetForRow(row));
        ASSERT_NE(now, nullptr);
        if (bubble) { EXPECT_EQ(now, bubble) << "the bubble was made again at chunk " << i; }
        bubble = now;
        l->view()->relayoutNow();
        // The last bubble stays above the status bar's strip.
        EXPECT_EQ(l->view()->rowRect(row).bottom() + 1, l->view()->viewport()->height() - 30);
    }
    EXPECT_EQ(bubble->form(), ChatBubble::Form::swipe);
    EXPECT_EQ(bubble->textView()->content(), text);
}

TEST_F(ListTest, AStreamedTextIsWhatTheBubbleShowsCopiesAndEdits)
{
    Json messages = conversation(2);
    messages.push_back({{"id", "9"}, {"role", "assistant"}, {"content", ""}, {"timestamp", "t1"}});
    Json edited;
    // Built by hand because list() installs an empty onEdit, and this test has to catch the
    // message that is handed to it.
    auto* l = new ChatMessageList;
    l->setChatRecord({{"id", "c1"}, {"role", {{"name", "Aria"}}}}, Json::object(), true, true, true, std::nullopt);
    ChatMessageListActions a;
    a.onEdit = [&](const Json& m) { edited = m; };
    a.onDelete = [](const Json&) {};
    l->setActions(a);
    l->setMessages(messages);
    show(l);
    l->view()->relayoutNow();
    const int row = l->model()->rowOfId("9");
    QString text;
    ChatBubble* bubble = nullptr;
    for (int i = 0; i < 12; ++i) {
        text += QStringLiteral("piece %1 ").arg(i);
        // Changes the text of one message by id without passing the whole conversation again,
        // unlike the setMessages() route of the test above.
        l->model()->setMessageContent("9", text);
        l->model()->flushPendingChanges();
        auto* now = qobject_cast<ChatBubble*>(l->view()->widgetForRow(row));
        ASSERT_NE(now, nullptr);
        if (bubble) { EXPECT_EQ(now, bubble) << "made again at piece " << i; }
        bubble = now;
        EXPECT_EQ(bubble->textView()->content(), text);
    }
    // What the bubble's actions hand on is the text it shows, not the one it was made with.
    QApplication::clipboard()->setText("before");
    // The clipboard was filled with "before", so finding the reply's text there proves that this
    // press copied it.
    ASSERT_TRUE(bubble->pressAction(QStringLiteral("Copy")));
    EXPECT_EQ(QApplication::clipboard()->text(), text);
    ASSERT_TRUE(bubble->swipeRow() && bubble->swipeRow()->onEdit);
    bubble->swipeRow()->onEdit();
    EXPECT_EQ(jsonString(edited, "content"), text);
    EXPECT_EQ(jsonString(l->model()->messageAt(row), "content"), text);

    // The stored reply comes back with more than its text changed: the bubble takes it whole.
    messages[2]["content"] = text.toStdString();
    // With the timestamp changed too, this is no longer a text-only update, yet the same widget
    // must take over the whole message.
    messages[2]["timestamp"] = "t2";
    l->setMessages(messages);
    l->model()->flushPendingChanges();
    ASSERT_EQ(l->view()->widgetForRow(row), bubble);
    EXPECT_EQ(jsonString(bubble->message(), "timestamp"), "t2");
    // And a text streamed after it is still shown and handed on.
    l->model()->setMessageContent("9", text + "end");
    l->model()->flushPendingChanges();
    EXPECT_EQ(bubble->textView()->content(), text + "end");
    EXPECT_EQ(jsonString(bubble->message(), "content"), text + "end");
    EXPECT_EQ(jsonString(bubble->message(), "timestamp"), "t2");
}

TEST_F(ListTest, BubblesGetTheRecordsStyle)
{
    const Json record = {{"id", "c9"},
                         {"role", {{"name", "Aria"}}},
                         {"font_size", 19.0},
                         {"role_bubble_color", 0xFF112233u},
                         {"use_custom_role_bubble_color", true},
                         {"role_bubble_opacity", 1.0}};
    ChatMessageList* l = list(conversation(2), false, false, record);
    EXPECT_EQ(l->bubbleFontSize(), 19.0);
    QList<ChatBubble*> bubbles = rowWidgets<ChatBubble>(l);
    ASSERT_EQ(bubbles.size(), 2);
    for (ChatBubble* b : bubbles) {
        EXPECT_EQ(b->params().chatId, "c9");
        EXPECT_EQ(b->params().fontSize, 19.0);
        // The record sets a colour for the role's bubbles only, so the user's are left out of the
        // check.
        if (!b->params().isUser) { EXPECT_EQ(b->bubbleColor(), QColor::fromRgba(0xFF112233u)); }
    }
    // A changed record draws the bubbles again.
    Json other = record;
    other["role_bubble_color"] = 0xFF445566u;
    l->setChatRecord(other, Json::object(), true, true, true, 12.0);
    l->view()->relayoutNow();
    // The bubbles are collected anew, as the pointers from before the record changed may no longer
    // be the rows' widgets.
    for (ChatBubble* b : rowWidgets<ChatBubble>(l)) {
        EXPECT_EQ(b->params().fontSize, 12.0);
        if (!b->params().isUser) { EXPECT_EQ(b->bubbleColor(), QColor::fromRgba(0xFF445566u)); }
    }
}

TEST_F(ListTest, ScrollsToTheBottomWhenNear)
{
    ChatMessageList* l = list(conversation(200));
    l->view()->setOffset(100);
    l->view()->scrollToBottomWhenNearBy();
    // The scroll takes time, so the test waits for it: 100 from the bottom counts as near, 600
    // below does not.
    ASSERT_TRUE(waitUntil([&] { return l->view()->offset() == 0; }, 2000));
    l->view()->setOffset(600);
    l->view()->scrollToBottomWhenNearBy();
    // The condition is never true, so this simply runs for 400 ms, long enough for an unwanted
    // scroll to show itself. The result is ignored.
    waitUntil([] { return false; }, 400);
    EXPECT_DOUBLE_EQ(l->view()->offset(), 600);
    l->view()->scrollToBottom(true);
    ASSERT_TRUE(waitUntil([&] { return l->view()->offset() == 0; }, 2000));
}

// A whole conversation with nothing older to load: its first message is the list's first row,
// and is read like every other.
TEST_F(ListTest, TheFirstMessageOfAWholeConversationIsRead)
{
    ChatMessageList* l = list(conversation(2));
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(l->view());
    ASSERT_TRUE(a);
    ASSERT_EQ(a->childCount(), 2);
    EXPECT_EQ(a->child(0)->text(QAccessible::Name), "Sam");
    EXPECT_EQ(a->child(0)->text(QAccessible::Value), "Message number 1");
    EXPECT_EQ(a->child(0)->textInterface()->text(0, -1), "Message number 1");
}

// Assistive technology reads every message, in view or not: its sender as its name and its
// text through the text interface, and a reply that grows is read with its new text.
TEST_F(ListTest, EveryMessageIsReadWithItsSenderAndText)
{
    // Messages 1 to 300 become children 0 to 299, so a child's index is its id minus one, and the
    // system message follows at 300.
    Json messages = conversation(300);
    messages.push_back({{"id", "sys"}, {"role", "system"}, {"content", "Topic archived"}});
    ChatMessageList* l = list(messages, false, true);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(l->view());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->role(), QAccessible::List);
    ASSERT_EQ(a->childCount(), 301) << "one child per message, the load-more entry and hint not counted";
    struct Row { int index; const char* sender; QString text; };
    const Row rows[] = {
        {0, "Sam", "Message number 1"},                                      // the user's, named by the mask; far out of view
        {1, "Aria", "Message number 2"},                                     // the role's reply
        {4, "Sam", "Message number 5\nwith two paragraphs"},                // the text read, not its Markdown
        {300, "System", "Topic archived"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        QAccessibleInterface* m = a->child(r.index);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->text(QAccessible::Name), r.sender);
        EXPECT_EQ(m->text(QAccessible::Value), r.text);
        QAccessibleTextInterface* t = m->textInterface();
        ASSERT_TRUE(t);
        EXPECT_EQ(t->characterCount(), r.text.size());
        EXPECT_EQ(t->text(0, t->characterCount()), r.text);
        EXPECT_EQ(t->text(0, -1), r.text) << "an end of -1 is the end of the text";
        // Reads from the middle to the end: "Message number 1" from 8 gives "number 1", and "Topic
        // archived" gives "chived".
        EXPECT_EQ(t->text(8, -1), r.text.mid(8));
        EXPECT_EQ(m->parent(), a);
        EXPECT_EQ(a->indexOfChild(m), r.index);
    }
    EXPECT_TRUE(a->child(0)->state().invisible) << "the oldest message is scrolled away";
    EXPECT_FALSE(a->child(300)->state().invisible);

    l->model()->setMessageContent("300", "Message number 300, now longer");
    l->model()->flushPendingChanges();
    EXPECT_EQ(a->child(299)->text(QAccessible::Value), "Message number 300, now longer");
    // The same message keeps its child while older ones come in above it.
    QAccessibleInterface* last = a->child(300);
    // Ids 1000 and 1001 clash with none already there. Two messages above the old 301 make 303
    // children and move the last from 300 to 302, where the very same interface object is
    // expected.
    Json more = conversation(2, 1000);
    for (const Json& m : messages) more.push_back(m);
    l->setMessages(more);
    EXPECT_EQ(a->childCount(), 303);
    EXPECT_EQ(a->child(302), last);
}

// What a reader says of a message is the text as the bubble draws it, without the Markdown's
// marks, the folded reasoning left out.
TEST(MessageSpokenText, IsThePlainTextOfTheMarkdown)
{
    // A paragraph break is read as one line break, list marks vanish, and entities are decoded
    // while a bare & stays. An image leaves nothing, not even its alternative text, so the spaces
    // on both sides of it remain.
    const struct {
        const char* markdown;
        const char* spoken;
    } cases[] = {
        {"**bold** and *slanted*", "bold and slanted"},
        {"# Heading\n\nA paragraph.", "Heading\nA paragraph."},
        {"- one\n- two", "one\ntwo"},
        {"Run `make` now, see [the docs](https://example.com/docs).", "Run make now, see the docs."},
        {"<think>Let me weigh this.</think>The answer is 4.", "The answer is 4."},
        {"Fish &amp; chips & peas", "Fish & chips & peas"},
        {"plain text", "plain text"},
        {"<details><summary>Sources</summary>The **atlas**, page 4.</details>", "Sources\nThe atlas, page 4."},
        {"A cat: ![cat](https://example.invalid/cat.png) on the mat.", "A cat:  on the mat."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.markdown);
        EXPECT_EQ(ChatMessageListAccessible::spokenText(QString::fromUtf8(c.markdown)), QString::fromUtf8(c.spoken));
    }
}

// A message row that takes the keyboard focus is read as the list's child for the same message:
// its sender as its name, the spoken text as its value and through its text interface.
TEST_F(ListTest, AFocusedMessageRowIsReadByItsSenderAndText)
{
    Json messages = Json::array({Json{{"id", "1"}, {"role", "user"}, {"content", "Is **this** bold?"}},
                                 Json{{"id", "2"}, {"role", "assistant"}, {"content", "# Yes\n\nIt *is*."}}});
    ChatMessageList* l = list(messages);
    QAccessibleInterface* listA = QAccessible::queryAccessibleInterface(l->view());
    ASSERT_TRUE(listA);
    QList<ChatBubble*> bubbles = rowWidgets<ChatBubble>(l);
    ASSERT_EQ(bubbles.size(), 2);
    for (ChatBubble* b : bubbles) {
        SCOPED_TRACE(b->messageId().toStdString());
        SwipeRow* row = b->swipeRow();
        ASSERT_TRUE(row) << "a message with edit and delete is a row of its own";
        ASSERT_TRUE(row->focusPolicy() & Qt::TabFocus);
        // This interface belongs to the row widget, while `child` below comes from the list. A
        // reader can reach the message through either, so both must give the same name and value.
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(row);
        ASSERT_TRUE(a);
        const int index = b->messageId() == "1" ? 0 : 1;
        QAccessibleInterface* child = listA->child(index);
        ASSERT_TRUE(child);
        EXPECT_EQ(a->text(QAccessible::Name), child->text(QAccessible::Name));
        EXPECT_EQ(a->text(QAccessible::Name), index == 0 ? "Sam" : "Aria");
        const QString spoken = index == 0 ? QStringLiteral("Is this bold?") : QStringLiteral("Yes\nIt is.");
        EXPECT_EQ(a->text(QAccessible::Value), spoken);
        EXPECT_EQ(child->text(QAccessible::Value), spoken);
        QAccessibleTextInterface* t = a->textInterface();
        ASSERT_TRUE(t);
        EXPECT_EQ(t->text(0, t->characterCount()), spoken);
    }
}

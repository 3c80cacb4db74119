/*
 * Feeds markdown with special tags into a MarkdownBubbleText, which splits it into rows of piece
 * views, and checks each piece by casting it to the widget type the row should hold. The last two
 * tests leave the splitter out and drive a MarkdownBodyView alone, since clicks and key presses
 * are handled there. The live page test works through state shared by the whole process, the card
 * factory and the lookup cache, so the order of its steps matters.
 */
#include "ChatUiFixture.h"
#include "core/chatview/LivePageLookup.h"
#include "core/chatview/MarkdownBody.h"
#include "core/chatview/MessageContentModel.h"
#include "core/livepage/LivePageManager.h"
#include "ui/chat/DetailsWidget.h"
#include "ui/chat/LivePageCards.h"
#include "ui/chat/MarkdownBodyView.h"
#include "ui/chat/MarkdownBubbleText.h"
#include "ui/chat/ThinkWidget.h"

namespace {
struct RendererTest : ChatUiFixture {
    // The width comes first and the height is asked for that width, because wrapping at 360 pixels
    // decides how tall the text is.
    MarkdownBubbleText* text(const QString& content, MessageTextInputs in = {})
    {
        auto* t = new MarkdownBubbleText(in);
        t->setContent(content);
        t->resize(360, t->heightForWidth(360));
        show(t);
        return t;
    }
    // Gives null when the row holds another kind of view, so the null check in a test is also the
    // check of the piece's type.
    template<typename W>
    W* piece(MarkdownBubbleText* t, int row)
    {
        return qobject_cast<W*>(t->pieceView(row));
    }
};
}

TEST_F(RendererTest, ReasoningStreamsFoldedAndFoldsAgainWhenDone)
{
    // The think tag is left open, as in a reply that is still arriving: row 0 is the intro and row
    // 1 an unfinished block.
    MarkdownBubbleText* t = text("Intro\n<think>weighing");
    ASSERT_EQ(t->pieceCount(), 2);
    ThinkWidget* think = piece<ThinkWidget>(t, 1);
    ASSERT_NE(think, nullptr);
    EXPECT_FALSE(think->isExpanded());
    EXPECT_TRUE(think->stillThinking());
    // The dots belong to the display of an unfinished block; once the tag is closed below, the
    // text shows without them.
    EXPECT_EQ(think->shownText(), "weighing...");
    const int folded = t->heightForWidth(360);
    think->toggle();
    EXPECT_TRUE(think->isExpanded());
    EXPECT_GT(t->heightForWidth(360), folded);

    // The reply goes on: the same views take the new text, the think block folds.
    QWidget* intro = t->pieceView(0);
    t->setContent("Intro\n<think>weighing options</think>\n**Answer**");
    ASSERT_EQ(t->pieceCount(), 3);
    EXPECT_EQ(t->pieceView(0), intro);
    EXPECT_EQ(t->pieceView(1), think);
    // The toggle above had opened the block, so finding it folded shows that the end of the
    // thinking closes it even after the user opened it.
    EXPECT_FALSE(think->isExpanded());
    EXPECT_FALSE(think->stillThinking());
    EXPECT_EQ(think->shownText(), "weighing options");
    ASSERT_NE(piece<MarkdownBodyView>(t, 2), nullptr);
}

TEST_F(RendererTest, DetailsOpenOntoARendererOfTheirOwn)
{
    MessageTextInputs in;
    in.chatId = "chat-1";
    MarkdownBubbleText* t = text("<details><summary>Outer</summary>one\n<details><summary>Inner</summary>two</details></details>", in);
    ASSERT_EQ(t->pieceCount(), 1);
    DetailsWidget* outer = piece<DetailsWidget>(t, 0);
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->summary(), "Outer");
    EXPECT_EQ(outer->contentView(), nullptr); // nothing rendered while closed
    // Opening is what creates the content view, so contentView() must be asked for again after the
    // toggle.
    outer->toggle();
    MarkdownBubbleText* inner = outer->contentView();
    ASSERT_NE(inner, nullptr);
    // The inside is selectable and belongs to no conversation (its cards write no file).
    EXPECT_TRUE(inner->inputs().selectable);
    // The outer text was given chat-1, so an empty id here means the id is not handed down.
    EXPECT_TRUE(inner->inputs().chatId.isEmpty());
    // The outer block holds the text "one" in row 0 and the nested block in row 1.
    ASSERT_EQ(inner->pieceCount(), 2);
    auto* nested = qobject_cast<DetailsWidget*>(inner->pieceView(1));
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->summary(), "Inner");
}

TEST_F(RendererTest, StatusBlocksNeverShowAndCitationsAreMarked)
{
    MarkdownBubbleText* t = text("Hello^^recall slice 2^^ there\n<statusBar><HP>80</HP></statusBar>");
    auto* body = piece<MarkdownBodyView>(t, 0);
    ASSERT_NE(body, nullptr);
    // Of the marker only its number stays, as a raised 2, and the line break before the status
    // block goes with the block.
    EXPECT_EQ(body->body().source(), "Hello² there");
}

TEST_F(RendererTest, LivePageTagsShowTheirCardOrNotFound)
{
    LivePageManager manager;
    LivePageManager::NewPage page;
    page.name = "Quiz";
    page.slug = "quiz";
    page.htmlCode = "<html></html>";
    page.icon = "❓";
    ASSERT_TRUE(manager.createLivePage(page));

    QList<LivePageCardRequest> made;
    // The factory captures a local list by reference, so it has to be taken out again before the
    // test returns. Every request is recorded, and a plain label serves as the card.
    LivePageCards::setFactory([&](const LivePageCardRequest& r, QWidget* parent) {
        made << r;
        return new QLabel("card " + r.page.slug, parent);
    });
    MessageTextInputs in;
    in.chatId = "c1";
    in.textColor = QColor(Qt::yellow);
    const QString content = "See <LivePage slug=\"quiz\">{\"level\": 2}</LivePage> and <LivePage slug=\"nope\">{}</LivePage>";
    MarkdownBubbleText* first = text(content, in);
    MarkdownBubbleText* second = text(content, in);
    // The content gives four rows: "See", the quiz card, "and", and the notice for the unknown
    // slug.
    ASSERT_EQ(first->pieceCount(), 4);
    // Two bubbles with one known slug each make two requests; the unknown slug never reaches the
    // factory.
    ASSERT_EQ(made.size(), 2);
    EXPECT_EQ(made[0].page.name, "Quiz");
    EXPECT_EQ(made[0].data, (Json{{"level", 2}}));
    EXPECT_EQ(made[0].chatId, "c1");
    EXPECT_EQ(made[0].textColor, QColor(Qt::yellow));
    auto* missing = first->pieceView(3)->findChild<QLabel*>("livePageMissingText");
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->text(), "LivePage \"nope\" not found");
    // The store was asked once per slug, however many bubbles show it.
    EXPECT_EQ(LivePageLookup::storeLookups(), 2);
    // A page created afterwards shows only after the cache is emptied.
    page.slug = "nope";
    page.name = "Late";
    ASSERT_TRUE(manager.createLivePage(page));
    MarkdownBubbleText* third = text(content, in);
    EXPECT_NE(third->pieceView(3)->findChild<QLabel*>("livePageMissingText"), nullptr);
    MarkdownBubbleText::clearLivePageCache();
    MarkdownBubbleText* fourth = text(content, in);
    EXPECT_EQ(fourth->pieceView(3)->findChild<QLabel*>("livePageMissingText"), nullptr);
    // Pieces are made in the order of the text, so the last request comes from the second tag, now
    // found.
    EXPECT_EQ(made.last().page.name, "Late");
    LivePageCards::setFactory({});
    (void)second;
}

TEST_F(RendererTest, LinksOpenByKind)
{
    auto& urls = RecordingPlatform::urls();
    auto* body = new MarkdownBodyView(MarkdownStyle{}, false);
    body->setText("[web](https://example.org/x) [app](steam://run/1)");
    body->resize(360, body->heightForWidth(360));
    show(body);
    // Find where each link is drawn and click it.
    auto clickLink = [&](const QString& href) {
        // Tries points in steps of 2 by 3 pixels, fine enough to hit a line of text, and clicks
        // the first one that lies on the wanted link. False means the link was not drawn anywhere.
        for (int x = 0; x < 360; x += 2)
            for (int y = 0; y < body->height(); y += 3)
                if (body->body().anchorAt(QPointF(x, y)) == href) {
                    click(body, QPoint(x, y));
                    return true;
                }
        return false;
    };
    ASSERT_TRUE(clickLink("https://example.org/x"));
    // A web link opens at once, without a question.
    ASSERT_EQ(urls.opened.size(), 1);
    EXPECT_EQ(urls.opened[0].toString(), "https://example.org/x");
    ASSERT_TRUE(clickLink("steam://run/1"));
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    EXPECT_EQ(urls.opened.size(), 1); // nothing before the user agrees
    dialog()->press("Open");
    // The link opens only after the dialog's answer has been handled, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return urls.opened.size() == 2; }));
    EXPECT_EQ(urls.opened[1].toString(), "steam://run/1");
}

TEST_F(RendererTest, SelectableTextCopies)
{
    // The second argument is false in the link test and true here, where the text must take the
    // focus and the select and copy keys.
    auto* body = new MarkdownBodyView(MarkdownStyle{}, true);
    body->setText("Copy **this** text");
    body->resize(360, body->heightForWidth(360));
    show(body);
    body->setFocus();
    pressKey(body, Qt::Key_A, Qt::ControlModifier);
    pressKey(body, Qt::Key_C, Qt::ControlModifier);
    // The clipboard gets the text as it is shown, without the asterisks of the markdown.
    EXPECT_EQ(QApplication::clipboard()->text(), "Copy this text");
}

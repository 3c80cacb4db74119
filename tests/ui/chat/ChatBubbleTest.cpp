/*
 * Shows single chat bubbles in a window and checks the form they take, what their name tag,
 * avatar, action row and swipe row offer, and how they measure themselves. A test builds a message
 * as Json, turns it into ChatBubbleParams and shows the bubble at a width of 400, then often
 * drives it with clicks, keys or swipes. The callbacks in the params write to one Calls record in
 * the fixture, where a test reads what the bubble asked for. That record starts empty for each
 * test but keeps growing across the bubbles of one test.
 */
#include "ChatUiFixture.h"
#include "core/store/StorageService.h"
#include "ui/chat/ChatBubble.h"
#include "ui/chat/MarkdownBubbleText.h"
#include "ui/shell/AppTheme.h"
#include "ui/widgets/SwipeRow.h"

#include <QClipboard>

namespace {
// Extra keys are written last, so they can also replace one of the four defaults. Unless replaced,
// the id is "42", the value the backtrack and delete checks look for.
Json message(const char* role, const char* content, Json extra = Json::object())
{
    Json m = {{"id", "42"}, {"role", role}, {"content", content}, {"timestamp", "2024-05-01T10:00:00"}};
    for (auto& [k, v] : extra.items()) m[k] = v;
    return m;
}

// What the callbacks reported, in call order. Speaking, editing and deleting hand over the whole
// message, backtracking just the id, and continuing has no argument, so it is counted.
struct Calls {
    QList<Json> spoken, edited, deleted;
    QStringList backtracked;
    int continued = 0;
};

struct BubbleTest : ChatUiFixture {
    Calls calls;
    // The flags are derived from the message: empty content from anyone but the user makes it
    // pending, so message("assistant", "") gives the placeholder. With withActions false the
    // callbacks stay unset, which is how the form test gets Form::full instead of Form::swipe.
    ChatBubbleParams params(const Json& m, bool withActions = true)
    {
        ChatBubbleParams p;
        p.message = m;
        p.isUser = jsonString(m, "role") == "user";
        p.isSystem = jsonString(m, "role") == "system";
        p.isPending = !p.isUser && jsonString(m, "content").isEmpty();
        p.role = {{"name", "Aria"}, {"avatar", ""}};
        p.mask = {{"name", "Sam"}, {"avatar", ""}};
        if (withActions) {
            p.onSpeak = [this](const Json& j) { calls.spoken << j; };
            p.onEdit = [this](const Json& j) { calls.edited << j; };
            p.onDelete = [this](const Json& j) { calls.deleted << j; };
            p.onBacktrack = [this](const QString& id) { calls.backtracked << id; };
            p.onContinue = [this] { ++calls.continued; };
        }
        return p;
    }
    // Takes the params by value, so a test can change its own copy and build the next bubble from
    // it. The height is asked for the same width that is set, since wrapping decides it.
    ChatBubble* bubble(ChatBubbleParams p)
    {
        auto* b = new ChatBubble(std::move(p));
        b->resize(400, b->heightForWidth(400));
        show(b);
        return b;
    }
};
}

TEST_F(BubbleTest, FormFollowsTheMessageAndTheActions)
{
    EXPECT_EQ(bubble(params(message("assistant", "")))->form(), ChatBubble::Form::plain);
    ChatBubble* system = bubble(params(message("system", "note")));
    EXPECT_EQ(system->form(), ChatBubble::Form::plain);
    EXPECT_FALSE(system->nameTagShown());
    EXPECT_FALSE(system->hasAvatar());
    EXPECT_EQ(system->bubbleColor(), AppTheme::color(AppTheme::scheme().onSurfaceVariant));
    // The same message twice: having callbacks or not is what decides between full and swipe.
    EXPECT_EQ(bubble(params(message("assistant", "hi"), false))->form(), ChatBubble::Form::full);
    EXPECT_EQ(bubble(params(message("assistant", "hi")))->form(), ChatBubble::Form::swipe);

    // The placeholder reacts to nothing; once text arrives the full form with actions is shown.
    ChatBubble* pending = bubble(params(message("assistant", "")));
    pending->toggleBottomIcons();
    EXPECT_FALSE(pending->actionsShown());
    EXPECT_EQ(pending->textView(), nullptr);
    pending->setMessage(message("assistant", "Now **here**"), false);
    EXPECT_EQ(pending->form(), ChatBubble::Form::swipe);
    ASSERT_NE(pending->textView(), nullptr);
    EXPECT_EQ(pending->textView()->content(), "Now **here**");
    // Made while on screen, the new form is drawn too.
    ASSERT_NE(pending->swipeRow(), nullptr);
    EXPECT_TRUE(pending->swipeRow()->isVisible());
    EXPECT_TRUE(pending->textView()->isVisible());
}

TEST_F(BubbleTest, ActionRowOffersWhatWasGiven)
{
    // The callbacks are all set here too, yet a user message offers Copy alone.
    EXPECT_EQ(bubble(params(message("user", "mine")))->actionLabels(), QStringList{"Copy"});
    EXPECT_EQ(bubble(params(message("assistant", "reply")))->actionLabels(), (QStringList{"Copy", "Backtrack", "Continue"}));
    ChatBubbleParams noContinue = params(message("assistant", "reply"));
    noContinue.onContinue = nullptr;
    EXPECT_EQ(bubble(noContinue)->actionLabels(), (QStringList{"Copy", "Backtrack"}));
    // Without onBacktrack the Continue label goes too, although onContinue is still set.
    ChatBubbleParams noBacktrack = params(message("assistant", "reply"));
    noBacktrack.onBacktrack = nullptr;
    EXPECT_EQ(bubble(noBacktrack)->actionLabels(), QStringList{"Copy"});

    ChatBubble* b = bubble(params(message("assistant", "the *reply*")));
    // The middle of the bubble lies away from the name tag, where a click would speak the message
    // instead of opening the row.
    click(b, b->bubbleRect().center());
    EXPECT_TRUE(b->actionsShown());
    ASSERT_TRUE(b->pressAction("Copy"));
    // The clipboard gets the Markdown source, asterisks included, not the rendered text.
    EXPECT_EQ(QApplication::clipboard()->text(), "the *reply*");
    EXPECT_EQ(ToastUtils::currentText(), "Copy to clipboard success");
    EXPECT_TRUE(b->actionsShown()); // the row stays open
    ASSERT_TRUE(b->pressAction("Backtrack"));
    EXPECT_EQ(calls.backtracked, QStringList{"42"});
    ASSERT_TRUE(b->pressAction("Continue"));
    EXPECT_EQ(calls.continued, 1);
    EXPECT_FALSE(b->actionsShown());
    // The row opens to its full height, then closes again.
    b->toggleBottomIcons();
    // Polled, because the row need not have its full height right after the toggle.
    ASSERT_TRUE(waitUntil([&] { return b->heightForWidth(400) >= b->bubbleRect().bottom() + ChatBubble::kActionRowHeight; }));
}

TEST_F(BubbleTest, NameTagsAndBadges)
{
    // Must come before the bubbles are made and checked: with cloud sync off the synced cases
    // would show no badge.
    StorageService().setCloudChatSyncEnabled(true);
    // The name, message, showRoleName and speech are the input; tag, text, voice and synced are
    // what the bubble must then show.
    struct Case {
        const char* name;
        Json message;
        bool showRoleName;
        bool speech;
        bool tag;
        const char* text;
        bool voice;
        bool synced;
    };
    const Json voiceApi = {{"speechModel", "tts-1"}};
    // A hidden role name still leaves a tag when there is speech, because the voice icon needs its
    // place; the text is then empty. A user message shows no voice icon even with speech set, so
    // hiding its name removes the tag altogether.
    const std::vector<Case> cases = {
        {"role named", message("assistant", "a"), true, false, true, "Aria", false, false},
        {"role hidden, no speech", message("assistant", "a", {{"is_synced", 1}}), false, false, false, "", false, false},
        {"role hidden, speech", message("assistant", "a"), false, true, true, "", true, false},
        {"role synced", message("assistant", "a", {{"is_synced", 1}}), true, true, true, "Aria", true, true},
        {"user", message("user", "a", {{"is_synced", "1"}}), true, false, true, "Sam", false, true},
        {"user hidden", message("user", "a"), false, true, false, "", false, false},
    };
    for (const Case& c : cases) {
        ChatBubbleParams p = params(c.message);
        p.showRoleName = c.showRoleName;
        if (c.speech) {
            p.api = voiceApi;
            p.role["language_params"] = {{"voice", "alloy"}};
        }
        ChatBubble* b = bubble(p);
        EXPECT_EQ(b->nameTagShown(), c.tag) << c.name;
        EXPECT_EQ(b->nameTagText(), c.text) << c.name;
        // The icons sit in the tag, so each counts only while the tag shows. In "role hidden, no
        // speech" the message is synced, but without a tag the expected value is false.
        EXPECT_EQ(b->voiceIconShown() && b->nameTagShown(), c.voice) << c.name;
        EXPECT_EQ(b->syncedBadgeShown() && b->nameTagShown(), c.synced) << c.name;
        // Without a tag the bubble starts at the top; with one it leaves room for it.
        EXPECT_EQ(b->bubbleRect().top(), c.tag ? 16 : 0) << c.name;
    }
    // Without a name to show, the tag falls back to a fixed word for each side.
    ChatBubbleParams noMask = params(message("user", "a"));
    noMask.mask = Json::object();
    EXPECT_EQ(bubble(noMask)->nameTagText(), "ME");
    ChatBubbleParams noName = params(message("assistant", "a"));
    noName.role = Json::object();
    EXPECT_EQ(bubble(noName)->nameTagText(), "Assistant");
}

TEST_F(BubbleTest, SyncedValuesAndThePreference)
{
    struct Case {
        Json value;
        bool synced;
    };
    // Strings are judged by their content: "yes" counts as synced, "0" and "" do not. Null counts
    // as not synced, like the absent key checked after the loop.
    const Case cases[] = {{1, true}, {true, true}, {"1", true}, {"yes", true}, {0, false}, {false, false},
                          {"0", false}, {"", false}, {nullptr, false}};
    for (const Case& c : cases)
        EXPECT_EQ(ChatBubble::isMessageSynced(Json{{"is_synced", c.value}}), c.synced) << c.value.dump();
    EXPECT_FALSE(ChatBubble::isMessageSynced(Json::object()));
    // With cloud sync off no badge shows at all.
    ChatBubble* b = bubble(params(message("assistant", "a", {{"is_synced", 1}})));
    // The message itself is marked as synced, so the preference alone holds the badge back. This
    // relies on starting with cloud sync off.
    EXPECT_FALSE(b->cloudSyncEnabled());
    EXPECT_FALSE(b->syncedBadgeShown());
}

TEST_F(BubbleTest, NameTagTapsSpeakEvenForTheUser)
{
    ChatBubble* mine = bubble(params(message("user", "hello")));
    click(mine, mine->nameTagRect().center());
    ASSERT_EQ(calls.spoken.size(), 1);
    EXPECT_EQ(jsonString(calls.spoken[0], "content"), "hello");
    EXPECT_FALSE(mine->actionsShown());
    ChatBubbleParams silent = params(message("assistant", "x"));
    silent.onSpeak = nullptr;
    ChatBubble* b = bubble(silent);
    click(b, b->nameTagRect().center());
    EXPECT_TRUE(b->actionsShown()); // without speech the tag is part of the bubble
}

TEST_F(BubbleTest, AvatarsBySide)
{
    ChatBubbleParams p = params(message("user", "a"));
    p.showMaskAvatar = true; // the persona's avatar is "": none shown
    EXPECT_FALSE(bubble(p)->hasAvatar());
    // The address is enough: hasAvatar is asked right after the bubble is made, without waiting
    // for a picture.
    p.mask["avatar"] = "https://example.org/me.png";
    EXPECT_TRUE(bubble(p)->hasAvatar());
    ChatBubbleParams r = params(message("assistant", "a"));
    r.showRoleAvatar = true; // an absent picture shows the default one
    EXPECT_TRUE(bubble(r)->hasAvatar());
    r.showRoleAvatar = false;
    EXPECT_FALSE(bubble(r)->hasAvatar());
}

TEST_F(BubbleTest, SwipesEditAndDeleteAfterAsking)
{
    ChatBubble* b = bubble(params(message("assistant", "to go")));
    ASSERT_NE(b->swipeRow(), nullptr);
    // Editing calls back at once, with no question first, unlike deleting below.
    b->swipeRow()->swipeToEdit();
    ASSERT_EQ(calls.edited.size(), 1);
    EXPECT_EQ(jsonString(calls.edited[0], "content"), "to go");

    b->swipeRow()->swipeToDelete();
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    EXPECT_TRUE(dialog()->allText().contains("Are you sure you want to delete this message?"));
    dialog()->press("Cancel");
    // Gives a delete that was wrongly scheduled the chance to run before the check that none came.
    QCoreApplication::processEvents();
    EXPECT_TRUE(calls.deleted.isEmpty());

    b->swipeRow()->swipeToDelete();
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    dialog()->press("Confirm");
    ASSERT_TRUE(waitUntil([&] { return calls.deleted.size() == 1; }));
    EXPECT_EQ(jsonString(calls.deleted[0], "id"), "42");

    // The keyboard reaches the same actions.
    b->swipeRow()->setFocus();
    // F2 on the focused row is the second edit in this test, hence the 2.
    pressKey(b->swipeRow(), Qt::Key_F2);
    EXPECT_EQ(calls.edited.size(), 2);
}

TEST_F(BubbleTest, BubbleShrinksToItsTextWithinMostOfTheWidth)
{
    ChatBubble* shortOne = bubble(params(message("assistant", "Hi")));
    // Each run of five letters becomes "word ", so the 600 characters end up as 120 words with
    // places to wrap. The pointer from constData() stays valid until the whole expression ends,
    // after message() has copied the text.
    ChatBubble* longOne = bubble(params(message("assistant", QString(600, 'w').replace("wwwww", "word ").toUtf8().constData())));
    EXPECT_LT(shortOne->bubbleRect().width(), 120);
    // At a width of 400 the limit is 340, so the long bubble must be between 301 and 340 wide.
    EXPECT_LE(longOne->bubbleRect().width(), int(longOne->width() * 0.85));
    EXPECT_GT(longOne->bubbleRect().width(), 300);
    // A user message sits at the right edge.
    ChatBubble* mine = bubble(params(message("user", "Hi")));
    // QRect::right() is left + width - 1, so at a width of 400 the last column is 399.
    EXPECT_EQ(mine->bubbleRect().right(), mine->width() - 1);
}

TEST_F(BubbleTest, MeasuringAtAnotherWidthLeavesTheShownBubbleAlone)
{
    // A page asks its rows for their height at widths they are not shown at (size hints, a
    // capture's adjustSize); the bubble on screen must still draw its text whole.
    ChatBubble* b = bubble(params(message("assistant", "Glad to join in! I would start at the **river ford** and follow the old map north before dark.")));
    QCoreApplication::processEvents();
    const QImage before = b->grab().toImage();
    // The shown width is tried first, then narrower and wider ones. Each picture is compared with
    // the one taken before any measuring, so a lasting change made at one width also fails the
    // later ones.
    for (int other : {b->width(), 150, 250, 360, 700}) {
        SCOPED_TRACE(other);
        EXPECT_GT(b->heightForWidth(other), 0);
        // Lets a layout or repaint that the measuring may have posted take effect, so that the
        // next picture would show it.
        QCoreApplication::processEvents();
        EXPECT_TRUE(b->grab().toImage() == before) << "the shown bubble changed";
    }
}

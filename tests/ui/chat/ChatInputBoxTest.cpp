/*
 * Checks the chat's input bar from outside: a test hands it a state, clicks or types, and compares
 * what the bar shows with what its callbacks received. In InputTest those callbacks only write to
 * a log, so nothing changes the bar's state behind a test's back; a new state comes from another
 * setState call. The quick-button choice is the exception, as it lives in Preferences and
 * QuickActionState and is shared by the bars. The InputBarParts tests measure the text field
 * alone, without the fixture, and the last test answers callbacks as a real screen would.
 */
#include "ChatUiFixture.h"
#include <QAccessible>
#include "core/store/Preferences.h"
#include "ui/apiconfig/LongPressButton.h"
#include "ui/chat/ChatInputBox.h"
#include "ui/chat/InputBarParts.h"
#include "ui/widgets/ElidedLabel.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// What the callbacks received, in order of arrival. The test framework builds a new fixture for
// each test, so every test starts from zero, but all bars made within one test share the same log.
struct Log {
    QList<std::optional<QString>> newTopics;
    int regenerate = 0, suggest = 0, send = 0, pick = 0;
    QList<std::pair<QString, bool>> selected;
    QList<int> removed;
};

struct InputTest : ChatUiFixture {
    Log log;
    // Builds a bar, wires it to the log and shows it. Callbacks go in before the state, so the
    // first state already meets the final set of actions.
    ChatInputBox* bar(InputBarState s, bool regenerate = true, bool showSuggestions = false,
                      QStringList suggestions = {"", ""}, QStringList images = {})
    {
        auto* b = new ChatInputBox;
        ChatInputBox::Callbacks c;
        c.onNewTopic = [this](std::optional<QString> t) { log.newTopics << t; };
        // With regenerate false the callback stays unset, which is how the bar is told that there
        // is no such action.
        if (regenerate) c.onRegenerate = [this] { ++log.regenerate; };
        c.onGenerateSuggestions = [this] { ++log.suggest; };
        c.onSend = [this] { ++log.send; };
        c.onSelectSuggestion = [this](const QString& t, bool focus) { log.selected << std::pair{t, focus}; };
        c.onSelectImages = [this] { ++log.pick; };
        c.onRemoveImage = [this](int i) { log.removed << i; };
        b->setCallbacks(c);
        b->setState(s, showSuggestions, suggestions, images);
        show(b);
        return b;
    }
    // Keeps messageCount and messagesEmpty in agreement: chat(0) is empty, chat(4) is not. The
    // remaining fields keep their defaults until a test changes them.
    static InputBarState chat(int messages)
    {
        InputBarState s;
        s.messageCount = messages;
        s.messagesEmpty = messages == 0;
        return s;
    }
    // Asks whether the widget would be seen once its window is, so a hidden button is told apart
    // from a window that is not on screen.
    static bool shown(QWidget* w) { return w->isVisibleTo(w->window()); }
};
}

TEST_F(InputTest, NormalModeButtons)
{
    // An empty conversation offering new topics: only the new-topic button, disabled.
    InputBarState empty = chat(0);
    empty.allowNewTopic = true;
    ChatInputBox* b = bar(empty);
    EXPECT_TRUE(shown(b->newTopicButton()));
    EXPECT_FALSE(b->newTopicButton()->isEnabled());
    EXPECT_FALSE(shown(b->regenerateButton()));
    EXPECT_FALSE(shown(b->imageButton()));
    EXPECT_FALSE(shown(b->quickActionButton()));

    InputBarState rp = chat(4);
    rp.rolePlayEnabled = true;
    rp.hasVisionModel = true;
    ChatInputBox* r = bar(rp);
    EXPECT_TRUE(shown(r->regenerateButton()) && r->regenerateButton()->isEnabled());
    EXPECT_TRUE(shown(r->imageButton()));
    // An empty field in a role-play chat offers suggestions instead of sending.
    EXPECT_FALSE(shown(r->sendButton()));
    ASSERT_TRUE(shown(r->suggestButton()));
    // Round, at their full size: a button its style lets shrink draws its round ground as a bar.
    EXPECT_EQ(r->suggestButton()->size(), QSize(40, 40));
    r->suggestButton()->click();
    EXPECT_EQ(log.suggest, 1);
    // One blank is enough to replace the suggestion button with Send, but a blank alone is nothing
    // to send, so Send stays disabled.
    typeText(r->field(), " ");
    EXPECT_TRUE(shown(r->sendButton()));
    EXPECT_FALSE(r->sendButton()->isEnabled());
    typeText(r->field(), "hi");
    ASSERT_TRUE(r->sendButton()->isEnabled());
    EXPECT_EQ(r->sendButton()->size(), QSize(40, 40));
    r->sendButton()->click();
    EXPECT_EQ(log.send, 1);
    r->regenerateButton()->click();
    r->imageButton()->click();
    EXPECT_EQ(log.regenerate, 1);
    EXPECT_EQ(log.pick, 1);

    // Without a regenerate action the button stays but cannot be pressed.
    ChatInputBox* noRegen = bar(chat(4), false);
    EXPECT_TRUE(shown(noRegen->regenerateButton()));
    EXPECT_FALSE(noRegen->regenerateButton()->isEnabled());
}

TEST_F(InputTest, EnterSendsOnlyWhatCanBeSentAndShiftEnterStartsALine)
{
    ChatInputBox* b = bar(chat(2));
    b->field()->setFocus();
    pressKey(b->field(), Qt::Key_Return);
    EXPECT_EQ(log.send, 0); // nothing typed
    EXPECT_EQ(b->text(), "") << "Enter never types a line break";
    typeText(b->field(), "hello");
    pressKey(b->field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(log.send, 0);
    typeText(b->field(), "world");
    EXPECT_EQ(b->text(), "hello\nworld") << "a plain line break, not the editor's line separator";
    // The ways of sending: Return, Enter on the keypad, which carries its own modifier, and
    // Ctrl+Return.
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
    } sending[] = {{Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}, {Qt::Key_Return, Qt::ControlModifier}};
    int expected = 0;
    for (const Case& c : sending) {
        pressKey(b->field(), c.key, c.mods);
        // The log is never cleared here, so each key must add exactly one: 1, 2, then 3. The text
        // stays in the field because this onSend only counts; emptying the field is not done by
        // the key itself.
        EXPECT_EQ(log.send, ++expected) << int(c.key) << " " << int(c.mods);
        EXPECT_EQ(b->text(), "hello\nworld") << "the key was consumed";
    }

    InputBarState busy = chat(2);
    busy.isLoading = true;
    b->setState(busy, false, {"", ""}, {});
    EXPECT_TRUE(b->field()->isReadOnly());
    // While a reply loads neither key may act: the count stays at 3 and Shift+Return adds no line
    // to the read-only field.
    pressKey(b->field(), Qt::Key_Return);
    pressKey(b->field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(log.send, expected);
    EXPECT_EQ(b->text(), "hello\nworld");
    EXPECT_FALSE(b->sendButton()->isEnabled());
}

TEST_F(InputTest, SuggestionsSendOnTapAndEditOnLongPress)
{
    ChatInputBox* b = bar(chat(2), true, true, {"", ""});
    QList<QWidget*> entries = b->suggestionEntries();
    ASSERT_EQ(entries.size(), 2);
    // An empty suggestion is shown by a widget that is no button, so there is nothing to press
    // until its text arrives.
    EXPECT_EQ(qobject_cast<QPushButton*>(entries[0]), nullptr); // still being generated: nothing to tap
    b->setState(chat(2), true, {"Yes, let's go.", "Not now."}, {});
    // Taken again after setState, because the placeholders have given way to buttons and the
    // earlier pointers no longer describe the bar.
    entries = b->suggestionEntries();
    ASSERT_EQ(entries.size(), 2);
    auto* first = qobject_cast<LongPressButton*>(entries[0]);
    ASSERT_NE(first, nullptr);
    first->click();
    ASSERT_EQ(log.selected.size(), 1);
    // A tap reports the text with the focus flag false and also sends, so both the selection and
    // the send count are 1.
    EXPECT_EQ(log.selected[0], (std::pair<QString, bool>{"Yes, let's go.", false}));
    EXPECT_EQ(log.send, 1);
    auto* second = qobject_cast<LongPressButton*>(entries[1]);
    // A right press has the same effect as a long press and acts on the press itself, so no hold
    // time has to pass. The suggestion is selected with the flag true, and the send count stays at
    // 1.
    QMouseEvent right(QEvent::MouseButtonPress, QPointF(5, 5), second->mapToGlobal(QPointF(5, 5)), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(second, &right);
    ASSERT_EQ(log.selected.size(), 2);
    EXPECT_EQ(log.selected[1], (std::pair<QString, bool>{"Not now.", true}));
    EXPECT_EQ(log.send, 1);
    EXPECT_TRUE(b->suggestionsOpen());
    // The entries' container may still have no height just after the state is set, so the check
    // waits for it to open.
    ASSERT_TRUE(waitUntil([&] { return b->suggestionEntries().first()->parentWidget()->height() > 0; }));
}

TEST_F(InputTest, ConciseBarQuickAction)
{
    const QString key = QString::fromLatin1(QuickActionState::kPreferenceKey);
    // Stored before the bar exists, so the bar starts from a choice that this one-message chat
    // cannot offer.
    Preferences::instance().setString(key, "regenerate");
    InputBarState concise = chat(1); // one message: regenerating is not available
    concise.conciseInputMode = true;
    concise.hasVisionModel = true;
    ChatInputBox* b = bar(concise);
    EXPECT_FALSE(shown(b->imageButton()));
    EXPECT_TRUE(shown(b->quickActionButton()));
    // The bar falls back to "more" and that fallback is written to the preferences too, possibly a
    // moment later, hence the wait.
    ASSERT_TRUE(waitUntil([] { return Preferences::instance().string(QString::fromLatin1(QuickActionState::kPreferenceKey)) == "more"; }));
    EXPECT_EQ(b->quickActionIcon(), "more");

    // A tap on "more" opens the actions sheet.
    b->tapQuickAction();
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    EXPECT_TRUE(dialog()->buttonLabels().contains("Select image"));
    EXPECT_TRUE(dialog()->buttonLabels().contains("Get Reply Suggestions"));
    ASSERT_TRUE(dialog()->press("Select image"));
    ASSERT_TRUE(waitUntil([&] { return log.pick == 1; }));

    // A long press moves to the next available action, stored at once.
    b->longPressQuickAction();
    // From "more" the next action on offer here is "image". The shared state, the stored value and
    // the bar's icon must all agree straight after the press, without a wait.
    EXPECT_EQ(QuickActionState::instance().currentId(), "image");
    EXPECT_EQ(Preferences::instance().string(key), "image");
    // The leading blanks belong to the text being compared.
    EXPECT_EQ(ToastUtils::currentText(), "        Quick button switched to Select image");
    EXPECT_EQ(b->quickActionIcon(), "image");
    b->tapQuickAction();
    EXPECT_EQ(log.pick, 2);

    // Another chat's bar shows the same choice even where it is not offered.
    InputBarState plain = chat(3);
    plain.conciseInputMode = true;
    ChatInputBox* other = bar(plain);
    EXPECT_EQ(other->quickActionIcon(), "image");
    other->tapQuickAction();
    EXPECT_EQ(log.pick, 3);

    InputBarState busy = concise;
    busy.isLoading = true;
    b->setState(busy, false, {"", ""}, {});
    EXPECT_FALSE(b->quickActionButton()->isEnabled());
}

TEST_F(InputTest, NewTopicTitleDialog)
{
    InputBarState s = chat(3);
    s.conciseInputMode = true;
    s.allowNewTopic = true;
    ChatInputBox* b = bar(s);
    // One way of closing the title dialog, with how often onNewTopic must follow and with which
    // title.
    struct Case {
        std::function<void(PopupDialog*)> answer;
        int calls;
        std::optional<QString> title;
    };
    // The title is trimmed: "  Trip plans " arrives as "Trip plans". Continuing with an empty
    // field or dismissing the dialog still starts a topic, just without a title. Cancel alone
    // starts none, even with text typed.
    const std::vector<Case> cases = {
        {[](PopupDialog* d) { d->typeText("  Trip plans "); d->press("Continue"); }, 1, QString("Trip plans")},
        {[](PopupDialog* d) { d->press("Continue"); }, 1, std::nullopt},
        {[](PopupDialog* d) { d->dismiss(); }, 1, std::nullopt},
        {[](PopupDialog* d) { d->typeText("x"); d->press("Cancel"); }, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so the expected number counts this answer only.
        log.newTopics.clear();
        b->askNewTopicTitle();
        ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
        EXPECT_TRUE(dialog()->allText().contains("New topic title"));
        c.answer(dialog());
        waitUntil([&] { return dialog() == nullptr; });
        // One more round of events, in case the callback runs after the dialog has gone.
        QCoreApplication::processEvents();
        // A wrong count must end the test here, since the next line reads the first entry.
        ASSERT_EQ(log.newTopics.size(), c.calls);
        if (c.calls) { EXPECT_EQ(log.newTopics[0], c.title); }
    }
}

TEST_F(InputTest, PendingPicturesCanBeRemoved)
{
    QImage img(10, 10, QImage::Format_RGB32);
    img.fill(Qt::blue);
    const QString file = testRootDir() + "/pic.png";
    ASSERT_TRUE(img.save(file));
    // One picture that loads and one path that does not exist: both count as pending, and both get
    // a remove button, so a broken picture can still be taken out.
    ChatInputBox* b = bar(chat(2), true, false, {"", ""}, {file, "/no/such/file.png"});
    EXPECT_EQ(b->pendingImageCount(), 2);
    QList<QPushButton*> close = b->removeImageButtons();
    ASSERT_EQ(close.size(), 2);
    close[1]->click();
    // The bar reports the picture's position counted from zero, so the second button gives 1.
    EXPECT_EQ(log.removed, QList<int>{1});
    // A picture counts as something to send.
    EXPECT_TRUE(b->sendButton()->isEnabled());
}

TEST(InputBarParts, OneLineSitsInTheMiddleOfTheField)
{
    QWidget host;
    auto* field = InputBarParts::makeField(&host, QStringLiteral("f"));
    field->resize(300, 40);
    host.show();
    // An empty text is included because the field must not sit differently before anything is
    // typed.
    for (const QString& text : {QString(), QStringLiteral("one line"), QStringLiteral("two\nlines")}) {
        SCOPED_TRACE(text.toStdString());
        field->setPlainText(text);
        // The height is fitted after the text is set, as it depends on the text.
        InputBarParts::fitFieldHeight(field);
        QCoreApplication::processEvents();
        // Rectangle of the caret at the very start of the text, in viewport coordinates; its
        // height serves as the height of one line.
        const QRect first = field->cursorRect(QTextCursor(field->document()));
        // Counts paragraphs, which equals lines only while nothing wraps; these texts are short
        // enough for a field 300 wide. An empty document still has one paragraph.
        const int lines = field->document()->blockCount();
        // Adding the viewport's top turns the value into field coordinates, so both gaps are
        // measured from the field's outer edges. In a field 40 high, a line of 16 starting at 12
        // ends at 28 and leaves 12 below.
        const int textTop = field->viewport()->geometry().top() + first.top();
        const int textBottom = textTop + lines * first.height();
        // Equal room above and below the text, within two pixels.
        EXPECT_LE(std::abs(textTop - (field->height() - textBottom)), 2)
            << "top " << textTop << " bottom gap " << field->height() - textBottom;
        EXPECT_FALSE(field->verticalScrollBar()->isVisible()) << "the lines fit, nothing to scroll";
    }
}

// The field grows a line at a time up to five lines; beyond them it keeps its height and scrolls.
TEST(InputBarParts, TheFieldGrowsToFiveLinesThenScrolls)
{
    QWidget host;
    auto* field = InputBarParts::makeField(&host, QStringLiteral("f"));
    field->resize(300, 40);
    host.show();
    QList<int> heights;
    // Goes to eight lines, three past the limit, so staying at the same height is seen more than
    // once.
    for (int lines = 1; lines <= 8; ++lines) {
        QStringList text;
        for (int i = 0; i < lines; ++i) text << QStringLiteral("line %1").arg(i + 1);
        field->setPlainText(text.join('\n'));
        InputBarParts::fitFieldHeight(field);
        heights << field->height();
    }
    // heights[i] belongs to i + 1 lines: indices 1 to 4 are lines two to five, each higher than
    // the one before. Indices 5 to 7, six to eight lines, must equal heights[4].
    for (int i = 1; i < 5; ++i) EXPECT_GT(heights[i], heights[i - 1]) << "line " << i + 1 << " did not grow the field";
    for (int i = 5; i < 8; ++i) EXPECT_EQ(heights[i], heights[4]) << "line " << i + 1 << " grew the field past five lines";
}

// Keyboard-only: Tab goes from the field to Send (or Reply Suggestions), Shift+Tab back to the
// picture and Regenerate buttons; every one of them is named as its tooltip reads.
TEST_F(InputTest, TheBarsButtonsAreTabStopsNamedByTheirTooltips)
{
    // Without an active window, focusWidget() would not follow the Tab key.
    QApplication::setActiveWindow(&window);
    InputBarState rp = chat(4);
    rp.rolePlayEnabled = true;
    rp.hasVisionModel = true;
    ChatInputBox* b = bar(rp);
    // The name a screen reader would be given, which for buttons showing only an icon has to come
    // from somewhere other than their text.
    auto name = [](QWidget* w) { return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name); };
    b->field()->setFocus(Qt::TabFocusReason);
    pressKey(b->field(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), b->suggestButton()) << "an empty field: Tab reaches Reply Suggestions";
    EXPECT_EQ(name(b->suggestButton()), "Get Reply Suggestions");
    // Back to the field before each walk, because what follows it depends on the text: suggestions
    // when empty, Send once "hi" is typed.
    b->field()->setFocus(Qt::TabFocusReason);
    typeText(b->field(), "hi");
    pressKey(b->field(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), b->sendButton());
    EXPECT_EQ(name(b->sendButton()), "Send");
    b->field()->setFocus(Qt::TabFocusReason);
    pressKey(b->field(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), b->imageButton());
    // Sent to the button that has the focus now, so this continues the walk backwards from the
    // picture button.
    pressKey(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), b->regenerateButton());
    EXPECT_EQ(name(b->regenerateButton()), "Regenerate");
}

TEST_F(InputTest, ALongSuggestionEndsInAnEllipsisWithItsWholeTextAsTooltip)
{
    // Repeated three times so that it cannot fit on one line of the bar.
    const QString longText = QStringLiteral("Let us take the long road past the harbour, the lighthouse and the old stone pier before dark").repeated(3);
    ChatInputBox* b = bar(chat(2), true, true, {longText, "Short"});
    // Whether text is cut depends on the width, and that is zero until the first layout.
    ASSERT_TRUE(waitUntil([&] { return b->suggestionEntries().first()->width() > 0; }));
    auto* first = qobject_cast<LongPressButton*>(b->suggestionEntries()[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->toolTip(), longText);
    auto* label = first->findChild<ElidedLabel*>("suggestionText");
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->isElided());
    // The entry's right edge, mapped into the bar. A label that asked for its full text width
    // would push it past the bar's own edge.
    EXPECT_LE(first->mapTo(b, QPoint(first->width(), 0)).x(), b->width()) << "inside the bar, not off its right edge";
    // The counter-check: a text that fits is left whole, so the ellipsis above comes from the
    // length.
    EXPECT_FALSE(qobject_cast<ElidedLabel*>(b->suggestionEntries()[1]->findChild<ElidedLabel*>("suggestionText"))->isElided());
}

// The bar is given its state again at every store of a streamed reply, mostly the same: its
// buttons draw again only when what they show changes.
TEST_F(InputTest, TheSameStateAgainDrawsNoButtonAgain)
{
    InputBarState s = chat(4);
    s.hasVisionModel = true;
    s.allowNewTopic = true;
    ChatInputBox* b = bar(s);
    typeText(b->field(), "hi");
    // Delivers paints still waiting from building the bar and typing, before anything is counted.
    QCoreApplication::processEvents();
    // Counts paint events on the widgets it is installed on. Returning false lets each event go
    // on, so the buttons still draw as usual.
    struct PaintCount : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint) ++paints;
            return false;
        }
    } count;
    const QList<QWidget*> buttons{b->newTopicButton(), b->regenerateButton(), b->imageButton(), b->sendButton()};
    for (QWidget* w : buttons) {
        ASSERT_TRUE(shown(w));
        w->installEventFilter(&count);
    }
    // Events are processed in every round because a repaint is only scheduled by an update;
    // without this an unneeded one would stay uncounted.
    for (int i = 0; i < 3; ++i) {
        b->setState(s, false, {"", ""}, {});
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(count.paints, 0);

    // Sending: the buttons that can no longer be pressed are drawn in their other colour.
    s.isLoading = true;
    s.isRequesting = true;
    b->setState(s, false, {"", ""}, {});
    QCoreApplication::processEvents();
    EXPECT_GT(count.paints, 0);
    EXPECT_FALSE(b->sendButton()->isEnabled());
    // Taken while Send is disabled, to compare with its enabled look. Grabbing paints the button
    // as well, so the paint count is not used after this point.
    const QImage before = b->sendButton()->grab().toImage();
    s.isLoading = false;
    s.isRequesting = false;
    b->setState(s, false, {"", ""}, {});
    EXPECT_TRUE(b->sendButton()->isEnabled());
    EXPECT_NE(b->sendButton()->grab().toImage(), before) << "the icon follows the button's state";
}

// Whatever in the bar the user clicks or presses, the caret is in the field afterwards: a
// button that takes the focus and is then disabled (Send while the reply comes) or removed
// (a suggestion that was sent) must not hand it to the next control of the window (the chat's
// Back button, where Space leaves the chat).
TEST_F(InputTest, ClicksAndKeysOnTheBarLeaveTheCaretInTheField)
{
    // One user action on the bar, and whether it must lead to a send.
    struct Case {
        const char* name;
        std::function<void(ChatInputBox*)> act;
        bool sends = true;
    };
    const Case cases[] = {
        {"mouse on Send", [](ChatInputBox* b) { click(b->sendButton(), QPoint(20, 20)); }},
        {"Space on Send",
         [](ChatInputBox* b) {
             b->sendButton()->setFocus(Qt::TabFocusReason);
             pressKey(b->sendButton(), Qt::Key_Space);
         }},
        {"mouse on a suggestion", [](ChatInputBox* b) { click(b->suggestionEntries().value(0), QPoint(30, 15)); }},
        {"Space on a suggestion",
         [](ChatInputBox* b) {
             b->suggestionEntries().value(0)->setFocus(Qt::TabFocusReason);
             pressKey(b->suggestionEntries().value(0), Qt::Key_Space);
         }},
        {"mouse on the bar between its buttons", [](ChatInputBox* b) { click(b, QPoint(b->width() / 2, b->height() - 10)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* host = new QWidget;
        auto* v = new QVBoxLayout(host);
        // Stands first in the window, as the control the focus could fall to when a bar button is
        // disabled or removed.
        auto* other = new QPushButton("Back", host);
        v->addWidget(other);
        v->addStretch(1);
        auto* b = new ChatInputBox(host);
        v->addWidget(b);
        InputBarState s = chat(2);
        ChatInputBox::Callbacks cb;
        int sent = 0;
        // As the screen does: sending disables Send and closes the suggestions.
        cb.onSend = [b, s, &sent]() mutable {
            // The lambda works on its own copy of the state, so the loading flag set here does not
            // reach the outer one. The counter is held by reference and must outlive the bar's use
            // of it.
            ++sent;
            s.isLoading = true;
            b->setState(s, false, {}, {});
        };
        cb.onSelectSuggestion = [b](const QString& t, bool) { b->setText(t); };
        b->setCallbacks(cb);
        // Text in the field makes Send usable from the start, which the cases acting on Send need.
        b->setText("Hi");
        b->setState(s, true, {"Yes", "No"}, {});
        show(host);
        ASSERT_EQ(b->suggestionEntries().size(), 2);
        // Starts outside the bar, so the caret can only be in the field afterwards if the action
        // brought it there.
        other->setFocus(Qt::TabFocusReason);
        c.act(b);
        QCoreApplication::processEvents();
        // A suggestion must send once, not once for the selection and again for the send; the
        // click between the buttons sends nothing.
        EXPECT_EQ(sent, c.sends ? 1 : 0);
        EXPECT_EQ(QApplication::focusWidget(), b->field());
        // Takes this case's screen away before the next one is shown, while the counter that its
        // callback refers to still exists.
        nav->pop();
        QCoreApplication::processEvents();
    }
}

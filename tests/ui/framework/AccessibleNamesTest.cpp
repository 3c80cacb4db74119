// The names assistive technology reads for controls that Qt cannot name by itself: by the label
// tied to a field wherever it lies, by the tooltip of a button that shows a glyph alone, and with
// every "&" that is shown, dropping only the one that marks a mnemonic.
#include "NavFixture.h"
#include "ui/framework/AccessibleNames.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>

namespace {
// Handling one event may post others, such as a layout pass after a show, so the queue is run
// several times. It does not wait for timers that are not yet due.
void settle()
{
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Asks through Qt's accessibility interface, as assistive technology does, so the test sees the
// name that is really given out. The widget must exist: the interface is used without a null
// check.
QString nameOf(QWidget* w) { return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name); }

// One control and the name expected for it; `what` is printed when the case fails.
struct NameCase {
    const char* what;
    // Builds the control (and what names it) on `page`; returns the control.
    std::function<QWidget*(QWidget* page, QVBoxLayout* column)> build;
    // UTF-8, converted before it is compared.
    const char* name;
};

// Each case pits the right source of a name against one that must lose, or checks how the text is
// cleaned. The builders run before the page is shown, so labels are already tied by then. They
// capture nothing and leave every widget to the page's tree.
const NameCase kCases[] = {
    {"a field with a label tied to it is named by the label, not its placeholder",
     [](QWidget* page, QVBoxLayout* col) -> QWidget* {
         auto* label = new QLabel("Role name", page);
         auto* field = new QLineEdit(page);
         field->setPlaceholderText("Please enter role name");
         // The tie is what counts: the placeholder is there to be passed over.
         label->setBuddy(field);
         col->addWidget(label);
         col->addWidget(field);
         return field;
     },
     "Role name"},
    {"the tied label may lie in another container than the field",
     [](QWidget* page, QVBoxLayout* col) -> QWidget* {
         auto* head = new QWidget(page);
         auto* label = new QLabel("Speech content filter", head);
         (new QHBoxLayout(head))->addWidget(label);
         auto* row = new QWidget(page);
         auto* field = new QLineEdit(row);
         field->setPlaceholderText("Please enter speech content filter");
         (new QHBoxLayout(row))->addWidget(field);
         // Label and field have different parents, so the tie is the only link between them.
         label->setBuddy(field);
         col->addWidget(head);
         col->addWidget(row);
         return field;
     },
     "Speech content filter"},
    {"a tied label's mnemonic is dropped, its doubled \"&\" read as one",
     [](QWidget* page, QVBoxLayout* col) -> QWidget* {
         // "&&" is read as one "&", and the "&" before "pepper" only marks the mnemonic, which
         // leaves "Salt & pepper".
         auto* label = new QLabel("Salt && &pepper", page);
         auto* field = new QLineEdit(page);
         label->setBuddy(field);
         col->addWidget(label);
         col->addWidget(field);
         return field;
     },
     "Salt & pepper"},
    {"a tooltip keeps its \"&\": it is no mnemonic",
     [](QWidget* page, QVBoxLayout* col) -> QWidget* {
         auto* field = new QLineEdit(page);
         // Read as a mnemonic, "hd&role" would lose its "&" and the address would be wrong.
         field->setToolTip("Use query format, e.g.: quality=hd&role.name=xiaoxiao");
         col->addWidget(field);
         return field;
     },
     "Use query format, e.g.: quality=hd&role.name=xiaoxiao"},
    {"a placeholder keeps its \"&\"",
     [](QWidget* page, QVBoxLayout* col) -> QWidget* {
         auto* field = new QLineEdit(page);
         field->setPlaceholderText("Search name & tags");
         col->addWidget(field);
         return field;
     },
     "Search name & tags"},
    {"an icon-only button's tooltip keeps its \"&\"",
     [](QWidget* page, QVBoxLayout* col) -> QWidget* {
         auto* b = new QToolButton(page);
         b->setToolTip("Backup & Restore");
         col->addWidget(b);
         return b;
     },
     "Backup & Restore"},
    {"a button showing a glyph alone is read as its tooltip",
     [](QWidget* page, QVBoxLayout* col) -> QWidget* {
         // The text is not empty, but it holds no letter or digit, so the tooltip has to stand in
         // for it.
         auto* b = new QPushButton(QStringLiteral("☰"), page);
         b->setToolTip("Providers");
         col->addWidget(b);
         return b;
     },
     "Providers"},
    {"a button with words keeps them",
     [](QWidget* page, QVBoxLayout* col) -> QWidget* {
         // The words win over the tooltip, and only the mnemonic's "&" goes.
         auto* b = new QPushButton("&Save", page);
         b->setToolTip("Save the form");
         col->addWidget(b);
         return b;
     },
     "Save"},
    {"a slider with a label tied to it is named by the label, not by the value its tooltip shows",
     [](QWidget* page, QVBoxLayout* col) -> QWidget* {
         auto* label = new QLabel("Chat display ratio", page);
         auto* row = new QWidget(page);
         auto* s = new QSlider(Qt::Horizontal, row);
         // This text follows the value, so as a name it would say how far the slider is and not
         // what it sets.
         s->setToolTip("50%");
         (new QHBoxLayout(row))->addWidget(s);
         label->setBuddy(s);
         col->addWidget(label);
         col->addWidget(row);
         return s;
     },
     "Chat display ratio"},
    {"a button labelled with digits alone is read by them, not by its tooltip",
     [](QWidget* page, QVBoxLayout* col) -> QWidget* {
         // Digits count as words, so the tooltip is not used although there is no letter.
         auto* b = new QPushButton(QStringLiteral("10"), page);
         b->setToolTip("Ten lines");
         col->addWidget(b);
         return b;
     },
     "10"},
    {"a button's glyphs beside its words are not read",
     [](QWidget* page, QVBoxLayout* col) -> QWidget* {
         // The spaces after the glyph go with it.
         auto* b = new QPushButton(QStringLiteral("☰  Get Model List"), page);
         col->addWidget(b);
         return b;
     },
     "Get Model List"},
    {"a section header's arrow is not read",
     [](QWidget* page, QVBoxLayout* col) -> QWidget* {
         auto* b = new QPushButton(QStringLiteral("▸  Advanced Settings"), page);
         col->addWidget(b);
         return b;
     },
     "Advanced Settings"},
    {"a button that shows its words in a label of its own is read by them, without the glyphs around them",
     [](QWidget* page, QVBoxLayout* col) -> QWidget* {
         // The button's own text is empty; its words are in a child label, with a glyph at each
         // end to be dropped.
         auto* b = new QPushButton(page);
         (new QVBoxLayout(b))->addWidget(new QLabel(QStringLiteral("✦ Continue ✦"), b));
         b->setMinimumHeight(60);
         col->addWidget(b);
         return b;
     },
     "Continue"},
    {"a field whose label is made and laid out after it is named by the label",
     [](QWidget* page, QVBoxLayout* col) -> QWidget* {
         // The field comes first both in creation and in layout, so a name settled when the field
         // is made would miss the label.
         auto* field = new QLineEdit(page);
         field->setPlaceholderText("Please enter the key");
         col->addWidget(field);
         auto* row = new QWidget(page);
         auto* label = new QLabel("Access key", row);
         (new QHBoxLayout(row))->addWidget(label);
         label->setBuddy(field);
         col->addWidget(row);
         return field;
     },
     "Access key"},
    {"a scroll area holding a text is read by the title laid out first over it",
     [](QWidget* page, QVBoxLayout* col) -> QWidget* {
         col->addWidget(new QLabel("Licence", page));
         auto* area = new QScrollArea(page);
         // The title above is not tied to the area; its place in the layout makes it the name. The
         // long text inside must not be read as the name.
         area->setWidget(new QLabel(QString("Permission is granted.\n").repeated(40)));
         col->addWidget(area);
         return area;
     },
     "Licence"},
    {"a control of the application's own with a label tied to it is read by that label",
     [](QWidget* page, QVBoxLayout* col) -> QWidget* {
         auto* label = new QLabel("Dark mode", page);
         auto* tile = new QWidget(page);
         // A plain QWidget has no text of its own and takes no focus by default; this policy makes
         // it a control that Tab can reach.
         tile->setFocusPolicy(Qt::StrongFocus);
         (new QHBoxLayout(tile))->addWidget(new QLabel("Off", tile));
         // The tied label must win over "Off", which is the first label inside the tile and shows
         // its state.
         label->setBuddy(tile);
         col->addWidget(label);
         col->addWidget(tile);
         return tile;
     },
     "Dark mode"},
    {"a control of the application's own is named by its first label, \"&\" and all",
     [](QWidget* page, QVBoxLayout* col) -> QWidget* {
         auto* tile = new QWidget(page);
         // With no label tied to it, the tile falls back on the label inside. The "&" there stands
         // before a space and stays.
         tile->setFocusPolicy(Qt::StrongFocus);
         (new QHBoxLayout(tile))->addWidget(new QLabel("Fish & chips", tile));
         col->addWidget(tile);
         return tile;
     },
     "Fish & chips"},
};
}

using AccessibleNamesTest = NavFixture;

// Runs every case on a page of its own, so no label left by one case can name the control of the
// next.
TEST_F(AccessibleNamesTest, ControlsAreNamedAsASightedUserReadsThem)
{
    for (const NameCase& c : kCases) {
        SCOPED_TRACE(c.what);
        auto* page = new QWidget;
        auto* col = new QVBoxLayout(page);
        QWidget* control = c.build(page, col);
        auto shown = nav->push(page);
        // Names are read only once the page has been shown and the events that follow have run.
        settle();
        // An EXPECT and not an ASSERT, so one wrong name does not hide the cases after it.
        EXPECT_EQ(nameOf(control), QString::fromUtf8(c.name));
        // The control belongs to the page being popped, so it must not be used from here on.
        nav->pop();
        settle();
    }
}

// A label tied to a field after both are on screen names the field by the time the field takes
// the focus, where a screen reader reads it.
TEST_F(AccessibleNamesTest, ALabelTiedLaterNamesTheFieldWhenItTakesTheFocus)
{
    auto* page = new QWidget;
    auto* col = new QVBoxLayout(page);
    auto* label = new QLabel("Base URL", page);
    auto* field = new QLineEdit(page);
    field->setPlaceholderText("https://example.com");
    col->addWidget(label);
    col->addWidget(field);
    auto shown = nav->push(page);
    settle();
    // Without this the test could pass for the wrong reason: it shows that the name comes from the
    // placeholder before the label is tied.
    ASSERT_EQ(nameOf(field), "https://example.com");
    // No settle() follows, so the focus itself has to bring the new name, without help from the
    // event loop.
    label->setBuddy(field);
    field->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(nameOf(field), "Base URL");
    label->setText("Server address");
    // Setting the focus on a field that already has it sends no focus event, so it has to lose the
    // focus first.
    field->clearFocus();
    field->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(nameOf(field), "Server address") << "the label's new text is read";
}

// A label shown after its field (a form that grows) names the field at once, before it takes the
// focus: a screen reader's review of the page reads it so.
TEST_F(AccessibleNamesTest, ALabelShownAfterItsFieldNamesItAtOnce)
{
    auto* page = new QWidget;
    auto* col = new QVBoxLayout(page);
    auto* field = new QLineEdit(page);
    field->setPlaceholderText("https://example.com");
    col->addWidget(field);
    auto shown = nav->push(page);
    settle();
    ASSERT_EQ(nameOf(field), "https://example.com");
    auto* label = new QLabel("Base URL", page);
    label->setBuddy(field);
    col->insertWidget(0, label);
    // The page is already visible, and a child made after that does not appear until it is shown.
    label->show();
    settle();
    // Makes sure that it was the label's appearance, and not the focus, that gave the name.
    EXPECT_FALSE(field->hasFocus());
    EXPECT_EQ(nameOf(field), "Base URL");
}

// Tests the text function alone, with no widgets. Only whole words made of signs are dropped, and
// only at the ends: "+" goes from "+ Add" but stays in "1 + 1".
TEST(AccessibleNamesText, GlyphWordsAtTheEndsAreNotRead)
{
    const struct {
        const char* text;
        const char* read;
    } cases[] = {
        {"☰  Get Model List", "Get Model List"},
        {"✦ Continue ✦", "Continue"},
        {"▾ View Default Prompt", "View Default Prompt"},
        {"+ Add", "Add"},
        {"Save ✓", "Save"},
        {"1 + 1", "1 + 1"},          // a sign between words is read
        {"C++ ☰", "C++"},           // a word with letters stays whole
        {"$ 5", "$ 5"},              // a currency is read
        {"❤️ Favourites", "Favourites"}, // an emoji with its variation selector
        {"☰", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AccessibleNames::withoutGlyphs(QString::fromUtf8(c.text)), QString::fromUtf8(c.read));
    }
}

// "Tail &" keeps its sign, as no character follows that it could mark.
TEST(AccessibleNamesText, OnlyAMnemonicsAmpersandIsDropped)
{
    EXPECT_EQ(AccessibleNames::withoutMnemonic("&Save"), "Save");
    EXPECT_EQ(AccessibleNames::withoutMnemonic("Fish && chips"), "Fish & chips");
    EXPECT_EQ(AccessibleNames::withoutMnemonic("Tail &"), "Tail &");
    // A text names nothing when it has no letter or digit. Letters of any script count, and so
    // does a number alone, which is why the button "10" keeps its own text above.
    EXPECT_TRUE(AccessibleNames::namesNothing(QStringLiteral("☰")));
    EXPECT_TRUE(AccessibleNames::namesNothing(QStringLiteral(" − ")));
    EXPECT_FALSE(AccessibleNames::namesNothing(QStringLiteral("搜索")));
    EXPECT_FALSE(AccessibleNames::namesNothing(QStringLiteral("2x")));
    EXPECT_FALSE(AccessibleNames::namesNothing(QStringLiteral("10")));
}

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
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>

namespace {
void settle()
{
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

QString nameOf(QWidget* w) { return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name); }

struct NameCase {
    const char* what;
    // Builds the control (and what names it) on `page`; returns the control.
    std::function<QWidget*(QWidget* page, QVBoxLayout* column)> build;
    const char* name;
};

const NameCase kCases[] = {
    {"a field with a label tied to it is named by the label, not its placeholder",
     [](QWidget* page, QVBoxLayout* col) -> QWidget* {
         auto* label = new QLabel("Role name", page);
         auto* field = new QLineEdit(page);
         field->setPlaceholderText("Please enter role name");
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
         label->setBuddy(field);
         col->addWidget(head);
         col->addWidget(row);
         return field;
     },
     "Speech content filter"},
    {"a tied label's mnemonic is dropped, its doubled \"&\" read as one",
     [](QWidget* page, QVBoxLayout* col) -> QWidget* {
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
         auto* b = new QPushButton(QStringLiteral("☰"), page);
         b->setToolTip("Providers");
         col->addWidget(b);
         return b;
     },
     "Providers"},
    {"a button with words keeps them",
     [](QWidget* page, QVBoxLayout* col) -> QWidget* {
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
         s->setToolTip("50%");
         (new QHBoxLayout(row))->addWidget(s);
         label->setBuddy(s);
         col->addWidget(label);
         col->addWidget(row);
         return s;
     },
     "Chat display ratio"},
    {"a control of the application's own is named by its first label, \"&\" and all",
     [](QWidget* page, QVBoxLayout* col) -> QWidget* {
         auto* tile = new QWidget(page);
         tile->setFocusPolicy(Qt::StrongFocus);
         (new QHBoxLayout(tile))->addWidget(new QLabel("Fish & chips", tile));
         col->addWidget(tile);
         return tile;
     },
     "Fish & chips"},
};
}

using AccessibleNamesTest = NavFixture;

TEST_F(AccessibleNamesTest, ControlsAreNamedAsASightedUserReadsThem)
{
    for (const NameCase& c : kCases) {
        SCOPED_TRACE(c.what);
        auto* page = new QWidget;
        auto* col = new QVBoxLayout(page);
        QWidget* control = c.build(page, col);
        auto shown = nav->push(page);
        settle();
        EXPECT_EQ(nameOf(control), QString::fromUtf8(c.name));
        nav->pop();
        settle();
    }
}

TEST(AccessibleNamesText, OnlyAMnemonicsAmpersandIsDropped)
{
    EXPECT_EQ(AccessibleNames::withoutMnemonic("&Save"), "Save");
    EXPECT_EQ(AccessibleNames::withoutMnemonic("Fish && chips"), "Fish & chips");
    EXPECT_EQ(AccessibleNames::withoutMnemonic("Tail &"), "Tail &");
    EXPECT_TRUE(AccessibleNames::namesNothing(QStringLiteral("☰")));
    EXPECT_TRUE(AccessibleNames::namesNothing(QStringLiteral(" − ")));
    EXPECT_FALSE(AccessibleNames::namesNothing(QStringLiteral("搜索")));
    EXPECT_FALSE(AccessibleNames::namesNothing(QStringLiteral("2x")));
}

// A form's input is every control the user sets and the form saves, not only its text: a switch,
// a slider, a choice changed and not saved is lost on leaving just as typed text is.
#include "support/UnsavedInputAudit.h"
#include "ui/framework/TypedInput.h"
#include "ui/widgets/ChoiceChip.h"
#include "ui/widgets/EnhancedSlider.h"
#include "ui/widgets/SwitchTile.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <functional>
#include <memory>

namespace {
void settle()
{
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

struct Control {
    const char* name;
    // Makes the control inside `form`; returns the widget a user changes.
    std::function<QWidget*(QWidget* form)> make;
};

QComboBox* comboOf(QWidget* form)
{
    auto* c = new QComboBox(form);
    c->addItems({"First", "Second", "Third"});
    return c;
}

const Control kControls[] = {
    {"line edit", [](QWidget* f) { return new QLineEdit("kept", f); }},
    {"plain text area", [](QWidget* f) { return new QPlainTextEdit("kept", f); }},
    {"rich text area", [](QWidget* f) { return new QTextEdit("kept", f); }},
    {"check box", [](QWidget* f) { return new QCheckBox("Remember", f); }},
    {"switch", [](QWidget* f) { return (new SwitchTile("Enable long-term memory", QString(), f))->checkBox(); }},
    {"radio button",
     [](QWidget* f) {
         auto* a = new QRadioButton("A", f);
         a->setChecked(true);
         return new QRadioButton("B", f);
     }},
    {"chip",
     [](QWidget* f) {
         auto* c = new ChoiceChip("Aria", nullptr, f);
         c->setCheckable(true);
         return c;
     }},
    {"slider",
     [](QWidget* f) {
         auto* s = new QSlider(Qt::Horizontal, f);
         s->setRange(0, 10);
         s->setValue(3);
         return s;
     }},
    {"stepped slider",
     [](QWidget* f) {
         EnhancedSlider::Params p;
         p.value = 0.5;
         // As the pages use it: the value the user picks is set back.
         auto slider = std::make_shared<EnhancedSlider*>(nullptr);
         *slider = new EnhancedSlider(p, [slider](double v) { (*slider)->setValue(v); }, f);
         return static_cast<QWidget*>((*slider)->slider());
     }},
    {"drop-down", [](QWidget* f) { return comboOf(f); }},
    {"spin box", [](QWidget* f) { return new QSpinBox(f); }},
};

struct Form {
    std::unique_ptr<QWidget> widget = std::make_unique<QWidget>();
    TypedInput typed;
    Form()
    {
        new QVBoxLayout(widget.get());
        widget->resize(400, 600);
    }
    void show()
    {
        widget->show();
        settle();
    }
};

const InputKind& kindOf(QWidget* w)
{
    for (const InputKind& k : inputKinds())
        if (k.is(w)) return k;
    throw std::logic_error("no kind");
}
}

// Each kind of control, changed as a user changes it, is unsaved input; set back as it was, it is
// none again.
TEST(TypedInput, EveryKindOfControlChangedIsUnsavedInputAndSetBackIsNone)
{
    for (const Control& c : kControls) {
        SCOPED_TRACE(c.name);
        Form form;
        QWidget* control = c.make(form.widget.get());
        form.widget->layout()->addWidget(control->parentWidget() == form.widget.get() ? control : control->parentWidget());
        form.show();
        form.typed.remember(form.widget.get());
        EXPECT_FALSE(form.typed.changed()) << "nothing was changed yet";
        ASSERT_TRUE(kindOf(control).change(control));
        settle();
        EXPECT_TRUE(form.typed.changed()) << "the change is not counted";
        form.typed.remember(form.widget.get()); // as after a save
        EXPECT_FALSE(form.typed.changed());
    }
}

// Set back by the user to what the form was filled with, nothing is lost: no question.
TEST(TypedInput, AControlSetBackToItsFilledValueIsNoInput)
{
    Form form;
    auto* box = new QCheckBox("Remember", form.widget.get());
    auto* combo = comboOf(form.widget.get());
    auto* field = new QLineEdit("kept", form.widget.get());
    form.show();
    form.typed.remember(form.widget.get());
    box->click();
    combo->setCurrentIndex(2);
    field->setText("typed");
    EXPECT_TRUE(form.typed.changed());
    box->click();
    combo->setCurrentIndex(0);
    EXPECT_TRUE(form.typed.changed()) << "the field still holds typed text";
    field->setText("kept");
    EXPECT_FALSE(form.typed.changed());
}

// What is no input of the form: a read-only field, a scroll bar, a checkable tool button (show
// the password, fold a section), and whatever lies in a widget marked "kivelNotInput" (a control
// written at once, a search box).
TEST(TypedInput, ToolsScrollBarsReadOnlyFieldsAndMarkedControlsAreNoInput)
{
    // Each case makes its control in the form and hands back the change a user or the page makes.
    using Change = std::function<void()>;
    const std::pair<const char*, std::function<Change(QWidget*)>> cases[] = {
        {"read-only field",
         [](QWidget* f) -> Change {
             auto* e = new QLineEdit("shown", f);
             e->setReadOnly(true);
             return [e] { e->setText("changed by the page"); };
         }},
        {"scroll bar",
         [](QWidget* f) -> Change {
             auto* bar = new QScrollBar(Qt::Vertical, f);
             bar->setRange(0, 100);
             return [bar] { bar->setValue(40); };
         }},
        {"tool button",
         [](QWidget* f) -> Change {
             auto* t = new QToolButton(f);
             t->setCheckable(true);
             return [t] { t->click(); };
         }},
        {"marked switch",
         [](QWidget* f) -> Change {
             auto* tile = new SwitchTile("Show role name", QString(), f);
             tile->setProperty("kivelNotInput", true);
             return [tile] { tile->checkBox()->click(); };
         }},
        {"inside a marked area",
         [](QWidget* f) -> Change {
             auto* area = new QWidget(f);
             area->setProperty("kivelNotInput", true);
             auto* s = new QSlider(Qt::Horizontal, new QWidget(area));
             s->setRange(0, 10);
             return [s] { s->setValue(7); };
         }},
        {"a chip that is no choice",
         [](QWidget* f) -> Change {
             auto* chip = new ChoiceChip("Add", nullptr, f);
             return [chip] { chip->click(); };
         }},
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        Form form;
        // Made before the form is remembered, changed after.
        const Change change = make(form.widget.get());
        form.show();
        form.typed.remember(form.widget.get());
        change();
        settle();
        EXPECT_FALSE(form.typed.changed());
    }
}

// A row of chips built again from the page's state (after a list was reloaded) is compared with
// the row it replaced: the same choice is no input, another choice is.
TEST(TypedInput, ARebuiltRowOfChipsComparesWithTheRowItReplaced)
{
    Form form;
    auto* row = new QWidget(form.widget.get());
    row->setObjectName("roles");
    auto build = [row](int chosen) {
        qDeleteAll(row->findChildren<ChoiceChip*>(Qt::FindDirectChildrenOnly));
        for (int i = 0; i < 3; ++i) {
            auto* c = new ChoiceChip(QString("Role %1").arg(i), nullptr, row);
            c->setCheckable(true);
            c->setChecked(i == chosen);
        }
    };
    build(1);
    form.show();
    form.typed.remember(form.widget.get());
    build(1);
    EXPECT_FALSE(form.typed.changed()) << "the same choice, shown by new chips";
    build(2);
    EXPECT_TRUE(form.typed.changed()) << "another role chosen";
    // A field made after the form was filled counts once it holds text.
    build(1);
    auto* later = new QLineEdit(form.widget.get());
    EXPECT_FALSE(form.typed.changed());
    later->setText("typed");
    EXPECT_TRUE(form.typed.changed());
}

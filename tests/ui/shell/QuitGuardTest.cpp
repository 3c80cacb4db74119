// Closing the window while forms hold unsaved input asks once, about the form the user sees,
// and also for a form that a page above it hides.
#include "ShellFixture.h"

#include "core/store/Preferences.h"
#include "support/UiTestHelpers.h"
#include "ui/framework/TypedInput.h"
#include "ui/shell/QuitGuard.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {
void settle()
{
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

class TypedPage : public QWidget, public FormLeaveGuard {
public:
    explicit TypedPage(const QString& name)
    {
        setObjectName(name);
        auto* v = new QVBoxLayout(this);
        field = new QLineEdit(this);
        v->addWidget(field);
        rememberTypedInput(this);
    }
    void type() { field->setText(QStringLiteral("typed on ") + objectName()); }
    QLineEdit* field;
};

int questionsOpen(Navigator* nav)
{
    int n = 0;
    for (const RouteInfo& r : nav->routes())
        if (r.isPopup && r.widget && r.widget->objectName() == QLatin1String("discardChanges")) ++n;
    return n;
}

struct QuitFixture : ShellFixture {
    void SetUp() override
    {
        Preferences::instance().setBool(QStringLiteral("has_accepted_privacy"), true);
        start();
        settle();
    }
    TypedPage* push(const QString& name)
    {
        auto* page = new TypedPage(name);
        auto shown = nav()->push(page);
        settle();
        return page;
    }
};
}

// A second close while the question is open asks nothing more: one question, and the window
// stays until it is answered.
TEST_F(QuitFixture, ASecondCloseWhileTheQuestionIsOpenAsksNoSecondQuestion)
{
    push("form")->type();
    app->close();
    settle();
    ASSERT_EQ(questionsOpen(nav()), 1);
    app->close();
    settle();
    EXPECT_EQ(questionsOpen(nav()), 1);
    EXPECT_TRUE(app->isVisible());
    nav()->topDialog()->press("Discard");
    settle();
    EXPECT_FALSE(app->isVisible());
}

// A form under the top page still holds what was typed into it: closing the window asks.
TEST_F(QuitFixture, AFormUnderTheTopPageIsGuardedWhenQuitting)
{
    TypedPage* form = push("under");
    form->type();
    auto over = nav()->push([] { return new QLabel("a page over the form"); });
    settle();
    ASSERT_FALSE(form->isVisible());
    EXPECT_EQ(QuitGuard::unsavedForm(app.get()), form);
    app->close();
    settle();
    EXPECT_TRUE(app->isVisible()) << "the window closed over typed text under the top page";
    EXPECT_EQ(questionsOpen(nav()), 1);
}

// Of several forms with typed text, the one shown is the one asked about, wherever it stands
// among the widgets; a hidden one only when none is shown.
TEST_F(QuitFixture, TheQuestionIsAboutTheShownFormNotAHiddenOne)
{
    constexpr int kForms = 6;
    for (int top = 0; top < kForms; ++top) {
        SCOPED_TRACE(top);
        const int before = nav()->depth();
        QList<TypedPage*> forms;
        // The shown one is made at a different rank each round, among hidden ones made
        // before and after it in other navigator routes.
        for (int i = 0; i < kForms; ++i) forms << new TypedPage(QString("form %1").arg(i));
        for (int i = 0; i < kForms; ++i) {
            if (i == top) continue;
            auto shown = nav()->push(forms[i]);
        }
        auto shown = nav()->push(forms[top]);
        settle();
        for (TypedPage* f : forms) f->type();
        ASSERT_TRUE(forms[top]->isVisible());
        EXPECT_EQ(QuitGuard::unsavedForm(app.get()), forms[top]);
        while (nav()->depth() > before) nav()->pop();
        settle();
    }
    // Nothing typed anywhere: no form.
    push("untouched");
    EXPECT_EQ(QuitGuard::unsavedForm(app.get()), nullptr);
}

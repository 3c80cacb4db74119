#include "support/ToastLog.h"
#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "support/TaskRunner.h"
#include "support/UiTestHelpers.h"
#include "ui/prompt/RegexRulesWidget.h"
#include "ui/widgets/GroupSelector.h"
#include "ui/widgets/CardListView.h"
#include "support/RegexScriptFixture.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {
// An owner like the configuration dialog: keeps the list, passes it back, records the calls.
struct Owner {
    QList<RegexScript> rules;
    bool enabled = true;
    QStringList calls;
    std::unique_ptr<RegexRulesWidget> widget;
    explicit Owner(QList<RegexScript> initial, bool on = true) : rules(std::move(initial)), enabled(on)
    {
        RegexRulesWidget::Params p;
        p.rules = rules;
        p.enabled = enabled;
        p.onRulesChanged = [this](const QList<RegexScript>& next) {
            calls << "rules";
            rules = next;
            widget->setRules(rules);
        };
        p.onEnabledChanged = [this](bool on) {
            calls << (on ? "on" : "off");
            enabled = on;
            widget->setProcessingEnabled(on);
        };
        p.onAutoSave = [this] { calls << "autosave"; };
        widget = std::make_unique<RegexRulesWidget>(p);
        widget->resize(600, 500);
        widget->show();
    }
};

// Saves a picture of `w` when KIVEL_SHOTS_DIR names a folder.
void shot(QWidget* w, const QString& name)
{
    const QString dir = qEnvironmentVariable("KIVEL_SHOTS_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    w->grab().save(dir + "/apiui-" + name + ".png");
}

void fillEditor(RegexScriptEditorDialog* d, const QString& name, const QString& find, const QString& replace,
                const QString& minDepth = {}, const QString& maxDepth = {}, const QString& group = {})
{
    d->nameField()->setText(name);
    d->patternField()->setPlainText(find);
    d->replacementField()->setPlainText(replace);
    d->minDepthField()->setText(minDepth);
    d->maxDepthField()->setText(maxDepth);
    d->groupField()->setText(group);
}
}

TEST(RegexRulesWidget, MasterSwitchHidesTheListAndOnlyReportsItself)
{
    Owner o({rule("1", "a", "b")}, false);
    EXPECT_EQ(o.widget->addRuleButton(), nullptr);
    EXPECT_TRUE(o.widget->shownRowCount() == 0);
    o.widget->masterSwitch()->click();
    EXPECT_EQ(o.calls, QStringList{"on"}) << "no auto-save for the master switch";
    ASSERT_NE(o.widget->addRuleButton(), nullptr);
    EXPECT_EQ(o.widget->shownRowCount(), 1);
    EXPECT_EQ(o.rules.size(), 1);
}

TEST(RegexRulesWidget, GroupChipsAndFiltering)
{
    Owner o({rule("1", "a", "", QString("B")), rule("2", "b", "", QString("A")), rule("3", "c", "")});
    o.rules[0].minDepth = 0;
    o.rules[0].maxDepth = 4;
    o.rules[2].placement = RegexPlacement::beforeToDatabase;
    o.rules[2].replaceString = "[$0]";
    o.widget->setRules(o.rules);
    EXPECT_EQ(o.widget->model().groups(), (QStringList{"B", "A", "All"}));
    QStringList chips;
    for (auto* c : o.widget->groupSelector()->chips()) chips << c->text();
    EXPECT_EQ(chips, (QStringList{"All", "A", "B"}));
    EXPECT_EQ(o.widget->shownRowCount(), 3);
    shot(o.widget.get(), "5-regex-rules");
    {
        RegexScriptEditorDialog editor(&o.rules[0]);
        editor.resize(600, 760);
        editor.testTextField()->setPlainText("abc");
        editor.testRegex();
        shot(&editor, "6-regex-editor");
    }

    o.widget->selectGroup("A");
    ASSERT_EQ(o.widget->shownRowCount(), 1);
    o.widget->setRules(o.rules); // the owner passes the same list back: the selection stays
    EXPECT_EQ(o.widget->model().selectedGroup(), "A");

    // Deleting the last rule of the group falls back to All.
    onNextModal([](QWidget* m) { findButton(m, "Delete")->click(); });
    EXPECT_TRUE(o.widget->confirmAndDelete(1));
    ASSERT_TRUE(waitUntil([&] { return o.rules.size() == 2; }));
    EXPECT_EQ(o.widget->model().selectedGroup(), "All");
    EXPECT_EQ(o.widget->shownRowCount(), 2);

    Owner none({rule("1", "a", "")});
    EXPECT_TRUE(none.widget->groupSelector()->chips().isEmpty()) << "no groups, no chips";
}

TEST(RegexRulesWidget, EditorChecksDepthsInOrder)
{
    ToastLog toasts;
    struct Case { QString min, max, error; std::optional<qint64> savedMin, savedMax; };
    const Case cases[] = {
        {"-1", "", "Minimum depth must be a non-negative integer", {}, {}},
        {"2.5", "", "Minimum depth must be a non-negative integer", {}, {}},
        {"", "x", "Maximum depth must be a non-negative integer", {}, {}},
        {"5", "3", "Minimum depth cannot be greater than maximum depth", {}, {}},
        {"3", "3", "", 3, 3},
        {" ", "3", "", std::nullopt, 3},
    };
    for (const Case& c : cases) {
        toasts.errors.clear();
        RegexScriptEditorDialog d(nullptr);
        fillEditor(&d, "  Name ", " \\d+ ", " [n] ", c.min, c.max);
        d.save();
        if (!c.error.isEmpty()) {
            EXPECT_EQ(toasts.errors, QStringList{c.error}) << c.min.toStdString() << "/" << c.max.toStdString();
            EXPECT_FALSE(d.savedRule());
            EXPECT_EQ(d.minDepthField()->text(), c.min) << "fields stay as typed";
            continue;
        }
        ASSERT_TRUE(d.savedRule()) << toasts.errors.join("|").toStdString();
        EXPECT_EQ(d.savedRule()->minDepth, c.savedMin);
        EXPECT_EQ(d.savedRule()->maxDepth, c.savedMax);
        EXPECT_EQ(d.savedRule()->scriptName, "Name");
        EXPECT_EQ(d.savedRule()->findRegex, "\\d+");
        EXPECT_EQ(d.savedRule()->replaceString, " [n] ") << "the replacement is kept as typed";
    }

    RegexScriptEditorDialog bad(nullptr);
    fillEditor(&bad, "n", "(", "");
    bad.save();
    ASSERT_EQ(toasts.errors.size(), 1);
    EXPECT_TRUE(toasts.errors.last().startsWith("Regex format error: ")) << toasts.errors.last().toStdString();
}

TEST(RegexRulesWidget, LiveTestShowsTheResult)
{
    ToastLog toasts;
    RegexScriptEditorDialog d(nullptr);
    fillEditor(&d, "n", "(a)(b)?", "<$1>");
    d.testTextField()->setPlainText("ac");
    d.testRegex();
    EXPECT_EQ(d.testResultField()->toPlainText(), "<a>c");
    EXPECT_EQ(toasts.infos.last(), "Regex replacement test successful");

    d.replacementField()->setPlainText("$0");
    d.testRegex();
    EXPECT_EQ(toasts.infos.last(), "Regex pattern didn't match anything");

    d.patternField()->setPlainText("(");
    d.testRegex();
    EXPECT_TRUE(toasts.errors.last().startsWith("Regex error: "));
    EXPECT_EQ(d.testResultField()->toPlainText(), "") << "a failing run empties the result";

    d.testTextField()->clear();
    d.patternField()->setPlainText("a");
    d.testRegex();
    EXPECT_EQ(toasts.errors.last(), "Please enter test text");
}

TEST(RegexRulesWidget, CreatingARuleReportsTheListThenAutoSaves)
{
    Owner o({rule("1", "a", "b")});
    onNextModal([](QWidget* m) {
        auto* d = qobject_cast<RegexScriptEditorDialog*>(m);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->windowTitle(), "Add Regex Rule");
        fillEditor(d, "digits", "\\d+", "#", "", "", "G");
        findButton(d, "Save")->click();
    });
    o.widget->showRegexScriptDialog();
    EXPECT_EQ(o.calls, (QStringList{"rules", "autosave"}));
    ASSERT_EQ(o.rules.size(), 2);
    EXPECT_EQ(o.rules[1].scriptName, "digits");
    EXPECT_EQ(o.rules[1].group, QString("G"));
    EXPECT_EQ(o.rules[1].id.size(), 36);

    // Switching a row off goes the same way.
    o.calls.clear();
    QCoreApplication::processEvents();
    clickAt(o.widget->list()->viewport(), o.widget->list()->itemRect(0, "switch").center());
    ASSERT_TRUE(waitUntil([&] { return !o.rules[0].enabled; }));
    EXPECT_EQ(o.calls, (QStringList{"rules", "autosave"}));

    // Disable All over the shown rules.
    o.calls.clear();
    o.widget->groupSelector()->triggerMenuEntry("disable");
    EXPECT_FALSE(o.rules[1].enabled);
    EXPECT_EQ(o.calls, (QStringList{"rules", "autosave"}));
}

TEST(RegexRulesWidget, DeleteAsksFirst)
{
    ToastLog toasts;
    Owner o({rule("1", "a", "b"), rule("2", "c", "d")});
    onNextModal([](QWidget* m) {
        EXPECT_TRUE(findButton(m, "Cancel"));
        findButton(m, "Cancel")->click();
    });
    EXPECT_FALSE(o.widget->confirmAndDelete(0));
    EXPECT_EQ(o.rules.size(), 2);
    EXPECT_TRUE(o.calls.isEmpty());

    onNextModal([](QWidget* m) { findButton(m, "Delete")->click(); });
    o.widget->list()->swipeToDelete(0);
    ASSERT_TRUE(waitUntil([&] { return o.rules.size() == 1; }));
    EXPECT_EQ(o.rules[0].id, "2");
    EXPECT_EQ(o.calls, (QStringList{"rules", "autosave"}));
    EXPECT_EQ(toasts.infos, QStringList{"Regex rule deleted"});
}

TEST(RegexRulesWidget, ImportingItsOwnExportReportsDuplicates)
{
    ToastLog toasts;
    QString sharedPath, sharedText;
    UiServices::setSharer([&](const QString& path, const QString& text) {
        sharedPath = path;
        sharedText = text;
        return true;
    });
    QStringList revealed;
    UiServices::setRevealer([&](const QString& p) { revealed << p; });
    Clock::setNow([] { return QDateTime::fromMSecsSinceEpoch(1700000000000); });

    Owner o({rule("1", "a", "b", QString("G")), rule("2", "c", "d"), rule("3", "e", "f")});
    o.widget->groupSelector()->triggerMenuEntry("export");
    ASSERT_FALSE(sharedPath.isEmpty());
    EXPECT_EQ(QFileInfo(sharedPath).fileName(), "regex_rules_all_groups_1700000000000.json");
    EXPECT_EQ(revealed, QStringList{sharedPath});
    EXPECT_EQ(sharedText, "Regex Rules Export - all_groups");
    EXPECT_EQ(toasts.infos.last(), "Export Success");

    UiServices::setFilePicker([&](const QString&) { return std::optional<QString>(sharedPath); });
    // Cancel on the duplicates: nothing is left, so the import ends without a message.
    toasts.infos.clear();
    onNextModal([](QWidget* m) {
        EXPECT_TRUE(findButton(m, "Overwrite"));
        auto labels = m->findChildren<QLabel*>();
        bool counted = std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return l->text() == "Found 3 duplicate rules"; });
        EXPECT_TRUE(counted);
        findButton(m, "Cancel")->click();
    });
    o.widget->importFromFile();
    EXPECT_TRUE(o.calls.isEmpty());
    EXPECT_TRUE(toasts.infos.isEmpty());

    // Overwrite: the old copies leave and the file's rules come at the end.
    RegexScript fresh = rule("9", "x", "y");
    Owner o2({rule("2", "zz", "d"), fresh});
    auto hasLine = [](QWidget* m, const QString& text) {
        const auto labels = m->findChildren<QLabel*>();
        return std::any_of(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == text; });
    };
    ModalScript script({[&](QWidget* m) {
                            EXPECT_TRUE(hasLine(m, "Found 1 duplicate rules"));
                            findButton(m, "Overwrite")->click();
                        },
                        [&](QWidget* m) {
                            EXPECT_TRUE(hasLine(m, "Will import 3 regex rules, continue?"));
                            findButton(m, "Import")->click();
                        }});
    o2.widget->importFromFile();
    QStringList ids;
    for (const auto& r : o2.rules) ids << r.id;
    EXPECT_EQ(ids, (QStringList{"9", "1", "3", "2"})) << "1 and 3 are new, 2 replaces its old copy at the end";
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(o2.calls, (QStringList{"rules", "autosave"}));
    EXPECT_EQ(toasts.infos.last(), "Successfully imported 3 regex rules");
}

TEST(RegexRulesWidget, ClipboardImportErrors)
{
    ToastLog toasts;
    Owner o({rule("1", "a", "b")});
    struct Case { QString text; QString error; };
    const Case cases[] = {
        {R"([{"id":"1"}])", "Import failed: expected a JSON object, found array"},
        {R"({"group":null})", "Import Failed: JSON format error"},
        {R"({"rules":[1,"x"]})", "No valid regex rules to import"},
    };
    for (const Case& c : cases) {
        QGuiApplication::clipboard()->setText(c.text);
        o.widget->importFromClipboard();
        EXPECT_EQ(toasts.errors.last(), c.error) << c.text.toStdString();
    }
    QGuiApplication::clipboard()->clear();
    o.widget->importFromClipboard();
    EXPECT_EQ(toasts.errors.last(), "Clipboard is empty");
    EXPECT_TRUE(o.calls.isEmpty());
    EXPECT_EQ(o.rules.size(), 1);
}

TEST(RegexRulesWidget, RulesAreDrawnRowsNotWidgets)
{
    Owner few({rule("1", "a", "b"), rule("2", "c", "d")});
    QList<RegexScript> many;
    for (int i = 0; i < 300; ++i) many << rule(qPrintable(QString::number(i)), "x", i % 2 ? "y" : "");
    Owner lots(many);
    QCoreApplication::processEvents();
    EXPECT_EQ(lots.widget->shownRowCount(), 300);
    EXPECT_EQ(lots.widget->findChildren<QWidget*>().size(), few.widget->findChildren<QWidget*>().size());
    // The list is as tall as its rows, for the owner's scrolling form: rows with a replacement are taller.
    CardListView* list = lots.widget->list();
    int rows = 0;
    for (int i = 0; i < 300; ++i) rows += list->sizeHintForRow(i);
    EXPECT_GE(list->height(), rows);
    EXPECT_GT(list->sizeHintForRow(1), list->sizeHintForRow(0));
}

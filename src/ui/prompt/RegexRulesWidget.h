#pragma once
// The editor of one regex rule list and its on/off switch, embedded by the role editor and the
// API configuration dialog. It stores nothing: every change goes to the owner as the complete
// new list, and the owner passes that list back with setRules().
#include "core/prompt/RegexRulesModel.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;
class QVBoxLayout;
class GroupSelector;
class CardListView;
struct CardRow;

class RegexRulesWidget : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QList<RegexScript> rules;
        std::function<void(const QList<RegexScript>&)> onRulesChanged;
        bool enabled = false;
        std::function<void(bool)> onEnabledChanged;
        bool inRoleEditor = false; // not read
        std::function<void()> onAutoSave;
    };
    explicit RegexRulesWidget(Params params, QWidget* parent = nullptr);

    // The owner hands back the list it keeps and the switch position.
    void setRules(const QList<RegexScript>& rules);
    void setProcessingEnabled(bool on);

    const RegexRulesModel& model() const { return model_; }
    QCheckBox* masterSwitch() const { return master_; }
    GroupSelector* groupSelector() const { return groups_; }
    QToolButton* addRuleButton() const { return addRule_; }
    QLabel* emptyLabel() const { return empty_; }
    // The drawn list of the shown rules (null while none is shown).
    CardListView* list() const { return list_; }
    int shownRowCount() const;

    void selectGroup(const QString& group);
    // Opens the rule editor; `position` is the edited rule's place in the list, none for a new rule.
    void showRegexScriptDialog(std::optional<int> position = std::nullopt);
    void editRegexScript(int position) { showRegexScriptDialog(position); }
    // Asks, then removes the rule at `position`; answers whether it was removed.
    bool confirmAndDelete(int position);
    void deleteRegexScript(int position);
    void setRuleEnabled(int position, bool on);
    void setShownEnabled(bool on);

    void showImportDialog();  // from the Add Rule menu
    void importRegexRules();  // from the group menu
    void importFromFile();
    void importFromClipboard();
    void processImportData(const QString& text);
    void exportCurrentGroup();

private:
    void rebuild();
    CardRow buildRow(int index, int width) const;
    void fitListHeight();
    void resizeEvent(QResizeEvent* e) override;
    void changed(const QList<RegexScript>& rules);
    void importFrom(int source);

    Params p_;
    RegexRulesModel model_;
    QCheckBox* master_;
    QWidget* body_ = nullptr;
    QVBoxLayout* bodyHost_;
    GroupSelector* groups_ = nullptr;
    QToolButton* addRule_ = nullptr;
    QLabel* empty_ = nullptr;
    CardListView* list_ = nullptr;
    QList<RegexScript> shown_;
};

// The full-window editor of one rule, with its live test.
class RegexScriptEditorDialog : public QDialog {
    Q_OBJECT
public:
    RegexScriptEditorDialog(const RegexScript* rule, QWidget* parent = nullptr);

    QLineEdit* nameField() const { return name_; }
    QPlainTextEdit* patternField() const { return pattern_; }
    QPlainTextEdit* replacementField() const { return replacement_; }
    QLineEdit* groupField() const { return group_; }
    QLineEdit* minDepthField() const { return minDepth_; }
    QLineEdit* maxDepthField() const { return maxDepth_; }
    QComboBox* placementBox() const { return placement_; }
    QCheckBox* enabledSwitch() const { return enabled_; }
    QPlainTextEdit* testTextField() const { return testText_; }
    QPlainTextEdit* testResultField() const { return testResult_; }

    RegexRuleDraft draft() const;
    void testRegex();
    // Checks the fields; closes with the rule or shows the first failing message.
    void save();
    std::optional<RegexScript> savedRule() const { return saved_; }

private:
    std::optional<RegexScript> edited_;
    std::optional<RegexScript> saved_;
    QLineEdit* name_;
    QPlainTextEdit* pattern_;
    QPlainTextEdit* replacement_;
    QLineEdit* group_;
    QLineEdit* minDepth_;
    QLineEdit* maxDepth_;
    QComboBox* placement_;
    QCheckBox* enabled_;
    QPlainTextEdit* testText_;
    QPlainTextEdit* testResult_;
};

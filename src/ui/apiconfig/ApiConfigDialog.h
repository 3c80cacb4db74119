#pragma once
// The one place where a provider account is created or edited. It stores nothing itself: it
// builds the record from its form and hands it to the caller's `onSave`, possibly several
// times while open (auto-save after each regex rule change) and once more on Save. A dialog
// opened without a configuration keeps one `id` for all its hand-overs, so callers replace
// the record they already hold by `id` instead of adding one per hand-over.
#include "core/ai/ApiConfig.h"
#include "core/ai/ApiProvider.h"
#include "core/apiconfig/ApiConfigFormModel.h"
#include "core/apiconfig/ApiTestReport.h"
#include "core/prompt/RegexScript.h"
#include "ui/framework/UnsavedInput.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class EnhancedSlider;
class LongPressButton;
class QueryParameterEditor;
class RegexRulesWidget;
class TextareaWithFullScreen;

class ApiConfigDialog : public QDialog, public UnsavedInput {
    Q_OBJECT
public:
    using SaveFn = std::function<void(const ApiConfig&)>;
    ApiConfigDialog(std::optional<ApiConfig> config, SaveFn onSave, QWidget* parent = nullptr);
    ~ApiConfigDialog() override;

    // The six per-purpose groups of the advanced section, in their order.
    enum Group { Embedding, Summary, Speech, Image, Vision, Recognition, GroupCount };

    bool isEditing() const { return model_.isEditing(); }
    QString recordId() const { return model_.id(); }
    const ApiConfigFormModel& model() const { return model_; }
    // Typed input that no hand-over carried yet; closing the dialog then asks first.
    bool hasUnsavedInput() const override;
    void reject() override;

    // The text held for one of the 31 text keys, and typing into it.
    QString text(const QString& key) const;
    void setText(const QString& key, const QString& value);
    QLineEdit* field(const QString& key) const; // null for `apiSystemPrompt`
    // The field texts as the exchange and the probes read them (31 keys plus the two switches).
    Json form() const;
    // Takes the texts of `form`'s exchange keys into the fields and redraws.
    void applyForm(const Json& form);

    bool temperatureEnabled() const { return model_.enableTemperature; }
    void setTemperatureEnabled(bool on);
    bool agentMode() const { return model_.agentMode; }
    void setAgentMode(bool on);
    bool regexEnabled() const { return model_.regexEnabled; }
    const QList<RegexScript>& regexRules() const { return model_.rules; }

    // The advanced section and its six sub-sections.
    bool advancedExpanded() const { return advancedExpanded_; }
    void setAdvancedExpanded(bool on);
    bool groupOpen(Group g) const { return groupOpen_[g]; }
    void toggleGroup(Group g);
    QToolButton* groupToggle(Group g) const { return groupToggles_[g]; }
    QComboBox* apiSpecDropdown(const QString& key) const { return dropdowns_.value(key); }
    EnhancedSlider* temperatureSlider() const { return slider_; }
    QLabel* temperatureLabel() const { return temperatureLabel_; }
    QueryParameterEditor* parameterEditor(const QString& key) const { return paramEditors_.value(key); }
    TextareaWithFullScreen* systemPromptField() const { return systemPrompt_; }
    void applyPromptTemplate(int index);

    // Controls of the main form and the app bar.
    QPushButton* getModelListButton() const { return getModels_; }
    LongPressButton* providersButton() const { return providers_; }
    LongPressButton* testButton() const { return test_; }
    LongPressButton* floatingButton() const { return fab_; }
    QToolButton* modelPickerButton() const { return modelPicker_; }
    QPushButton* keyLinkButton() const { return keyLink_; }
    QToolButton* duplicateButton() const { return duplicate_; }
    QToolButton* menuButton() const { return menuButton_; }
    QPushButton* saveButton() const { return save_; }
    QCheckBox* temperatureSwitch() const { return temperatureSwitch_; }
    QCheckBox* agentSwitch() const { return agentSwitch_; }
    RegexRulesWidget* regexWidget() const { return regex_; }
    // The identifiers of the menu's items as offered now.
    QStringList menuItems() const;
    void triggerMenuItem(const QString& id);
    // The validator message shown under a field, empty when it passed.
    QString validationMessage(const QString& key) const;

    // The preset chosen in the picker, and the model lists the chat-model picker offers.
    const std::optional<ApiProviderPreset>& selectedProvider() const { return model_.selectedProvider; }
    void selectProvider(const ApiProviderPreset& preset);
    const QStringList& fetchedModels() const { return model_.fetchedModels; }
    QStringList offeredModels() const;

    // Actions.
    void saveConfig(bool closeDialog = false, bool showToast = false);
    void autoSaveConfig() { saveConfig(false, true); }
    // Runs the validators; saves and closes when they all pass. Answers whether it saved.
    bool handleSubmit();
    void launchUrl(const QString& url);
    void showProviderList(bool showAll = false);
    void showModelPicker();
    QCoro::Task<void> testApiConfig();
    QCoro::Task<void> fetchModelList();
    void showImportDialog();
    void importFromClipboard();
    void importFromFile();
    void processImportData(const QString& text);
    void scanQRCode();
    void exportAsJson();
    void generateQrCode();
    void createDuplicate();

    // The last test's report (kept while its report dialog is open), for checks.
    std::optional<ApiTestReport> lastReport() const { return lastReport_; }

private:
    void buildForm(QVBoxLayout* col);
    static QLabel* boldLabel(const QString& text, QWidget* parent);
    void buildAdvancedSection(QVBoxLayout* col);
    QWidget* buildGroup(Group g);
    QComboBox* buildApiSpecDropdown(const QString& key, const QString& label, QVBoxLayout* into, QWidget* parent);
    void syncDropdown(const QString& key);
    QLineEdit* makeField(const QString& key, QWidget* parent);
    void addLabelled(QVBoxLayout* col, const QString& key, const QString& label, QWidget* w, QWidget* parent);
    void refresh();
    void refreshTemperature();
    void mountParameterEditor(const QString& key);
    bool validate();
    void onReportClosed(int code, const ApiTestReport& report);
    bool askBeforeWritingSecrets(const QString& title);

    ApiConfigFormModel model_;
    SaveFn onSave_;
    QHash<QString, QLineEdit*> fields_;
    QHash<QString, QLabel*> errors_;
    QHash<QString, QComboBox*> dropdowns_;
    QHash<QString, QueryParameterEditor*> paramEditors_;
    QHash<QString, QVBoxLayout*> paramHosts_;
    QHash<QString, QString> paramLabels_;
    TextareaWithFullScreen* systemPrompt_ = nullptr;

    bool advancedExpanded_ = false;
    bool askingToDiscard_ = false;
    QCoro::Task<void> askThenReject();
    bool groupOpen_[GroupCount] = {};
    QWidget* groupBodies_[GroupCount] = {};
    QToolButton* groupToggles_[GroupCount] = {};
    std::optional<ApiTestReport> lastReport_;

    QWidget* advancedBody_ = nullptr;
    QToolButton* advancedHeader_ = nullptr;
    QCheckBox* temperatureSwitch_ = nullptr;
    QWidget* temperatureRow_ = nullptr;
    EnhancedSlider* slider_ = nullptr;
    QLabel* temperatureLabel_ = nullptr;
    QPushButton* getModels_ = nullptr;
    LongPressButton* providers_ = nullptr;
    LongPressButton* test_ = nullptr;
    LongPressButton* fab_ = nullptr;
    QToolButton* modelPicker_ = nullptr;
    QPushButton* keyLink_ = nullptr;
    QToolButton* duplicate_ = nullptr;
    QToolButton* menuButton_ = nullptr;
    QMenu* menu_ = nullptr;
    QPushButton* save_ = nullptr;
    QCheckBox* agentSwitch_ = nullptr;
    RegexRulesWidget* regex_ = nullptr;
};

#pragma once
#include "core/common/Json.h"
#include "core/prompt/RegexScript.h"
#include "core/roles/RoleConfig.h"
#include "core/roles/RoleFormModel.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/UnsavedInput.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QSize>
#include <QWidget>
#include <functional>
#include <optional>

class AvatarWidget;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class LazyColumn;
class TextareaWithFullScreen;
class PopupDialog;
class VideoSelector;
class QFrame;
class QMenu;

// The one screen on which a role is created or edited, over its RoleFormModel. It stores
// nothing itself: every record it builds goes to `onSave` (on Save, and on every automatic save
// after a change of the regex rules), and the caller stores it. Leaving it with input that was
// not handed over asks "Discard changes?" first.
class RoleConfigDialog : public QWidget, public LeaveGuard, public UnsavedInput {
    Q_OBJECT
public:
    using SaveCallback = std::function<void(const Json& role)>;

    // `initialConfig`: the record to edit, or null for a new role.
    RoleConfigDialog(const Json& initialConfig, SaveCallback onSave, QWidget* parent = nullptr);
    ~RoleConfigDialog() override;

    // Shows the editor over the page of `context` and completes when it closes.
    static QCoro::Task<void> open(QWidget* context, Json initialConfig, SaveCallback onSave);

    bool hasInitialConfig() const { return model_.hasInitial(); }
    const RoleFormModel& model() const { return model_; }
    // Typed (or picked) input that no hand-over carried yet.
    bool hasUnsavedInput() const override;
    QCoro::Task<bool> canLeave() override;
    QString title() const;
    // True while the record just handed to onSave came from Save after the user agreed to
    // overwrite another role of the same name.
    bool overwriteConfirmed() const { return overwriteConfirmed_; }

    // The record as the form stands now (the avatar must be set).
    Json buildConfig();
    QCoro::Task<void> handleSubmit();
    void autoSaveConfig();
    void close();

    // Greeting boxes.
    void addAlternateGreeting(const QString& text = QString());
    void removeAlternateGreeting(int index);
    void setAlternateGreetingsFromList(const QStringList& texts);
    void setAlternateGreetingsFromString(const QString& text);
    QStringList getAlternateGreetingsAsList() const;
    QString getAlternateGreetingsAsString() const;
    int greetingBoxCount() const { return int(greetingTexts_.size()); }
    QString greetingText(int i) const { return greetingTexts_.value(i); }
    // The field of a greeting box while its card is made (near the screen), else null.
    TextareaWithFullScreen* greetingField(int i) const;

    // Pictures.
    QCoro::Task<void> pickImage(bool camera);
    QCoro::Task<void> processSelectedImage(QString file);
    QCoro::Task<void> pickBackground();
    QCoro::Task<void> processImportedImage(QString file);
    void checkImageModelConfig();
    QCoro::Task<void> generateAIAvatar();
    // The prompt dialog: the prompt text on "Generate", nothing on "Cancel".
    QCoro::Task<std::optional<QString>> buildPromptDialog();
    bool imageModelAvailable() const { return imageModelAvailable_; }
    bool generatingAvatar() const { return generatingAvatar_; }
    QString imageSize() const { return imageSize_; }

    // Card export and the pasted-card import.
    QCoro::Task<void> exportAsJson();
    QCoro::Task<void> exportAsPng();
    QCoro::Task<void> exportAvatarAsPng();
    PopupDialog* buildImportDialog();
    // What "Import" of the import dialog does with the field's text; true when it closes.
    bool importPastedCard(const QString& text);

    // Translation and the AI update.
    QCoro::Task<void> handleTranslate();
    QCoro::Task<void> navigateToAIUpdate();
    // Applies a result of the AI update page (nothing for a value that is not a map).
    void applyAIUpdateResult(const QVariant& result);
    // The card fields handed to the AI update page.
    Json aiUpdateHandOff();

    // Knowledge settings.
    QCoro::Task<void> loadKnowledgeBooks();
    Json getFilteredKnowledgeBooks() const;
    void selectKnowledgeGroup(const QString& group);
    void setKnowledgeBookEnabled(const QString& fileName, bool on);
    void setSimilarityThreshold(double v);
    QStringList knowledgeGroups() const { return model_.bookGroups(); }
    QString selectedKnowledgeGroup() const { return model_.selectedGroup(); }
    QStringList enabledKnowledgeBooks() const { return model_.form.enabledKnowledgeBooks; }

    // Regex rules as the rule list reports them.
    void setRegexRules(const QString& rulesJson);
    void setRegexEnabled(bool on);

    // The menu entries shown, by value ("translate", "import", ...), and running one.
    QStringList menuEntries() const;
    void runMenuEntry(const QString& value);

    // Widgets, for the pages that drive the editor and for tests.
    QLineEdit* nameField() const { return name_; }
    QLabel* nameError() const { return nameError_; }
    QLineEdit* maxRecallField() const { return maxRecall_; }
    QLabel* maxRecallError() const { return maxRecallError_; }
    TextareaWithFullScreen* textField(const QString& key) const;
    QString fieldText(const QString& key) const;
    void setFieldText(const QString& key, const QString& text);
    QComboBox* speechFilterBox() const { return speechFilter_; }
    AvatarWidget* avatarView() const { return avatarView_; }
    QPushButton* generateButton() const { return generate_; }
    QWidget* backgroundPanel() const { return backgroundPanel_; }
    QPushButton* selectBackgroundButton() const { return selectBackground_; }
    QWidget* knowledgeSection() const { return knowledgeBody_; }
    QWidget* advancedSection() const { return advancedBody_; }
    QWidget* regexSection() const { return regexBody_; }
    QList<QCheckBox*> knowledgeBookRows() const { return bookRows_; }
    QLabel* knowledgeEmptyLabel() const { return booksEmpty_; }
    QLabel* thresholdLabel() const { return thresholdLabel_; }
    QWidget* groupSelector() const { return groupSelector_; }
    QCheckBox* regexSwitch() const { return regexSwitch_; }
    QWidget* noGreetingsPanel() const { return noGreetings_; }

    // The state behind the form, with the widgets' texts read in.
    RoleForm currentForm() const;
    void setAvatarReference(const QString& stored);
    void setBackgroundReference(const QString& stored);
    QString avatarReference() const { return model_.form.avatar; }
    QString backgroundReference() const { return model_.form.background; }
    QString idleVideo() const { return model_.form.idleVideo; }
    QString talkingVideo() const { return model_.form.talkingVideo; }
    void setIdleVideo(const QString& v);
    void setTalkingVideo(const QString& v);
    bool backgroundEnlarged() const { return backgroundEnlarged_; }
    void toggleBackgroundEnlarged();

    // The window size the background crop takes its shape from.
    static void setViewSizeOverride(std::optional<QSize> size);

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void buildUi();
    void addMainFields(QVBoxLayout* v, QWidget* body);
    static QLabel* errorLabel(QWidget* parent);
    void refreshSections();
    QWidget* buildAvatarArea();
    QWidget* buildBackgroundArea();
    QWidget* buildAdvancedSection();
    QWidget* buildGreetingsEditor();
    QWidget* buildKnowledgeSection();
    QWidget* buildRegexSection();
    QWidget* collapsible(const QString& en, const QString& zh, QWidget* body, bool* openFlag);
    void rebuildGreetings();
    QWidget* makeGreetingCard(int index, QWidget* parent);
    void rebuildKnowledgeList();
    void refreshBackground();
    void refreshGenerateButton();
    void loadFormIntoWidgets();
    bool validate();
    void handOver(const Json& record);
    QSize viewSize() const;

    RoleFormModel model_;
    SaveCallback onSave_;
    bool overwriteConfirmed_ = false;
    bool submitting_ = false;

    bool advancedOpen_ = false, regexOpen_ = false, knowledgeOpen_ = false;
    bool backgroundEnlarged_ = false;
    bool imageModelAvailable_ = false;
    bool generatingAvatar_ = false;
    QString imageSize_ = QStringLiteral("1024x1024");

    QLineEdit* name_ = nullptr;
    QLabel* nameError_ = nullptr;
    QLineEdit* maxRecall_ = nullptr;
    QLabel* maxRecallError_ = nullptr;
    QHash<QString, TextareaWithFullScreen*> fields_;
    QWidget* speechParams_ = nullptr;
    QLineEdit* speechParamsLine_ = nullptr;
    QComboBox* speechFilter_ = nullptr;
    AvatarWidget* avatarView_ = nullptr;
    QPushButton* generate_ = nullptr;
    QWidget* backgroundArea_ = nullptr;
    QPushButton* selectBackground_ = nullptr;
    QWidget* backgroundPanel_ = nullptr;
    QLabel* backgroundPicture_ = nullptr;
    VideoSelector* idleVideo_ = nullptr;
    VideoSelector* talkingVideo_ = nullptr;
    QWidget* advancedBody_ = nullptr;
    QWidget* knowledgeBody_ = nullptr;
    QWidget* regexBody_ = nullptr;
    QVBoxLayout* greetingsHost_ = nullptr;
    QStringList greetingTexts_; // the greeting boxes' texts, as typed
    LazyColumn* greetingBoxes_ = nullptr;
    QWidget* greetingsPanel_ = nullptr;
    QWidget* noGreetings_ = nullptr;
    QLabel* thresholdLabel_ = nullptr;
    QWidget* thresholdSlider_ = nullptr;
    QVBoxLayout* booksHost_ = nullptr;
    QWidget* booksPanel_ = nullptr;
    QList<QCheckBox*> bookRows_;
    QLabel* booksEmpty_ = nullptr;
    QWidget* groupSelector_ = nullptr;
    QCheckBox* regexSwitch_ = nullptr;
    QWidget* regexRules_ = nullptr;
    QToolButton* menuButton_ = nullptr;
    QList<std::function<void()>> sectionRefreshers_;
};

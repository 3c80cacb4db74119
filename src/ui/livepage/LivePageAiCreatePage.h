#pragma once
#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <optional>
#include "ui/framework/TypedInput.h"

class LivePageEditorModel;
class QCheckBox;
class QHBoxLayout;
class QLineEdit;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QToolButton;
class TextareaWithFullScreen;

// Creates a LivePage or edits a stored one: the AI tab, where the model writes or changes the
// page from a description (and pictures), and the manual tab, the form of the page's fields
// with preview, the copy of a ready tag, export, paste and save. Closes with true after a
// save.
class LivePageAiCreatePage : public QWidget, public FormLeaveGuard {
    Q_OBJECT
public:
    explicit LivePageAiCreatePage(std::optional<QString> editId = std::nullopt, QWidget* parent = nullptr);
    ~LivePageAiCreatePage() override;

    LivePageEditorModel* model() const { return model_; }
    QTabWidget* tabs() const { return tabs_; }
    QMenu* menu() const { return menu_; }

    // The page's actions, as its buttons run them.
    void saveLivePage();
    void previewLivePage();
    void copyTag();
    void clearForm();
    void runMenuEntry(const QString& value); // "export", "paste" or "clear"
    QCoro::Task<void> exportLivePage();
    QCoro::Task<void> showPasteDialog();
    QCoro::Task<void> generateWithAI();
    void copyAiPrompt();
    void selectImages();

private:
    QWidget* buildAiTab();
    QWidget* buildManualTab();
    void syncFromModel(); // the widgets show the model's form and flags
    void refreshActions();
    void rebuildImageStrip();

    LivePageEditorModel* model_;
    QTabWidget* tabs_;
    QStackedWidget* barActions_;
    QPushButton* generateBar_;
    QPushButton* saveBar_;
    QMenu* menu_;
    TextareaWithFullScreen* description_;
    QWidget* imageStrip_;
    QHBoxLayout* imageRow_;
    QPushButton* selectImage_;
    QPushButton* copyPrompt_;
    QPushButton* aiGenerate_;
    QLineEdit* name_;
    QLineEdit* slug_;
    QLineEdit* icon_;
    QCheckBox* showIcon_;
    TextareaWithFullScreen* html_;
    TextareaWithFullScreen* dataDefine_;
    TextareaWithFullScreen* dataDemo_;
    TextareaWithFullScreen* note_;
    QPushButton* clearAll_;
    QPushButton* save_;
    bool syncing_ = false;
};

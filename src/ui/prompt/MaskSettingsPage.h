#pragma once
#include "core/prompt/MaskConfig.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/UnsavedInput.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class AvatarWidget;
class CardListView;
class JsonListModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class StorageService;
class TextareaWithFullScreen;
struct CardRow;

// The list of the user's masks: add, edit and delete by swiping, and the state button that
// marks the one active mask. A stored list that cannot be read is shown as an error and the
// page writes nothing.
class MaskSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit MaskSettingsPage(QWidget* parent = nullptr);
    ~MaskSettingsPage() override;

    CardListView* list() const { return list_; }
    QLabel* messageText() const { return message_; }
    QToolButton* addButton() const { return add_; }
    QPushButton* resetButton() const { return reset_; }
    const MaskConfig::List& masks() const { return masks_; }

    void load();
    QCoro::Task<void> handleAddMask();
    QCoro::Task<void> handleEditMask(int index);
    QCoro::Task<void> deleteMask(int index);
    void toggleActive(int index);
    // Keeps the unreadable stored text in a file of its own and starts the list empty.
    void resetMasks();

private:
    void rebuild();
    bool store(const Json& masks);
    CardRow buildRow(int row, int width) const;
    QPixmap avatarPixmap(const QString& avatar) const;

    std::unique_ptr<StorageService> storage_;
    MaskConfig::List masks_;
    JsonListModel* rows_;
    QToolButton* add_ = nullptr;
    QWidget* resetBox_ = nullptr;
    QPushButton* reset_ = nullptr;
    QStackedWidget* stack_;
    QLabel* message_;
    CardListView* list_;
    mutable QHash<QString, AvatarWidget*> avatars_;
};

// The full-page dialog that adds or edits one mask. On Save it hands {id, name, avatar, desp}
// to `onSave` and closes itself; closing it otherwise calls nothing, after asking whether to
// discard what was typed or picked when anything changed.
class MaskConfigDialog : public QWidget, public LeaveGuard, public UnsavedInput {
    Q_OBJECT
public:
    MaskConfigDialog(std::optional<Json> mask, std::function<void(Json)> onSave, QWidget* parent = nullptr);

    QLineEdit* nameField() const { return name_; }
    TextareaWithFullScreen* despField() const { return desp_; }
    QLabel* nameError() const { return nameError_; }
    AvatarWidget* preview() const { return preview_; }
    std::optional<QString> avatarFile() const { return avatarFile_; }

    // "gallery" or "camera": the desktop offers its picture chooser for both.
    QCoro::Task<void> pickImage(QString source);
    void handleSubmit();
    void close();
    // A name, description or picture that differs from what the dialog opened with.
    bool hasUnsavedInput() const override;
    QCoro::Task<bool> canLeave() override;

private:
    std::optional<Json> mask_;
    std::function<void(Json)> onSave_;
    std::optional<QString> avatarFile_;
    std::optional<QString> openedAvatar_;
    QString openedName_, openedDesp_;
    QLineEdit* name_;
    QLabel* nameError_;
    TextareaWithFullScreen* desp_;
    AvatarWidget* preview_;
};

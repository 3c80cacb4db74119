#pragma once
// The moments settings of a role's feed: the account, source chat, message count, pictures
// and the photo-search key (handed back on Save), and the role's three background times
// (stored as they change). Also opens the background log and clears the role's moments.
#include "core/moments/MomentsSettingsModel.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/UnsavedInput.h"

#include <QWidget>
#include <array>
#include <functional>

class ChoiceChip;
class EnhancedSlider;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class SwitchTile;

// Left with a choice, the count, the picture switch or the key changed and not saved, it asks
// "Discard changes?" first; the background times are stored as they change and never ask.
class MomentsSettingsPage : public QWidget, public LeaveGuard, public UnsavedInput {
    Q_OBJECT
public:
    using OnSave = std::function<void(const MomentsSettingsModel::Values&)>;
    MomentsSettingsPage(MomentsSettingsModel::Values values, QString roleId, QString roleName, OnSave onSave, std::function<void()> onClearMoments,
                        QWidget* parent = nullptr);

    MomentsSettingsModel* model() const { return model_; }
    QLineEdit* keyField() const { return key_; }
    QLabel* keyErrorLabel() const { return keyError_; }
    QComboBox* chatBox() const { return chats_; }
    SwitchTile* imageSwitch() const { return images_; }
    SwitchTile* autoSwitch() const { return auto_; }
    QPushButton* saveButton() const { return save_; }
    // Save: the key rule, the record, the callback, then the page closes.
    bool submit();
    void clearMoments();

    bool hasUnsavedInput() const override;
    QCoro::Task<bool> canLeave() override;

private:
    void rebuildApis();
    void sync();

    MomentsSettingsModel* model_;
    OnSave onSave_;
    std::function<void()> onClear_;
    QWidget* apiArea_ = nullptr;
    QComboBox* chats_ = nullptr;
    QLabel* countLabel_ = nullptr;
    EnhancedSlider* count_ = nullptr;
    SwitchTile* images_ = nullptr;
    QWidget* keyArea_ = nullptr;
    QLineEdit* key_ = nullptr;
    QLabel* keyError_ = nullptr;
    QLabel* backgroundProblem_ = nullptr;
    SwitchTile* auto_ = nullptr;
    QWidget* autoArea_ = nullptr;
    struct GroupUi {
        QWidget* box = nullptr;
        SwitchTile* on = nullptr;
        QWidget* details = nullptr;
        QLabel* time = nullptr;
        EnhancedSlider* hour = nullptr;
        SwitchTile* notify = nullptr;
    };
    std::array<GroupUi, 3> groups_;
    QPushButton* save_ = nullptr;
    bool syncing_ = false;
    bool closed_ = false;
    MomentsSettingsModel::Values opened_; // what Save would hand back untouched
};

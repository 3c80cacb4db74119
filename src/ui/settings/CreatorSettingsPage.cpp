/*
 * Shows one checkbox that turns the floating ball on or off. The stored value is read in a zero
 * timer after construction, and `toggle` refuses changes until then. A change is stored first and
 * only then passed to the running controller.
 */
#include "ui/settings/CreatorSettingsPage.h"

#include "core/l10n/Tx.h"
#include "core/shell/FloatingBallController.h"
#include "core/common/KivelError.h"
#include "core/store/StorageService.h"

#include <QDebug>
#include "ui/prompt/UiServices.h"
#include "ui/settings/SettingsPageFrame.h"

#include <QCheckBox>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>


CreatorSettingsPage::CreatorSettingsPage(QWidget* parent) : QWidget(parent)
{
    auto* body = SettingsPageFrame::wrap(this, tx("Creator Mode", "创作者模式"));
    auto* col = new QVBoxLayout(body);
    switch_ = new QCheckBox(tx("Enable Floating Ball", "启用悬浮球"), body);
    col->addWidget(switch_);
    col->addStretch();
    // `clicked` comes from clicks and not from `setChecked`, so the corrections made below and in
    // `toggle` do not call `toggle` again.
    connect(switch_, &QCheckBox::clicked, this, [this](bool on) { toggle(on); });
    QPointer<CreatorSettingsPage> self(this);
    // The stored value arrives after the first frame; until then the switch shows off and ignores changes.
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->enabled_ = StorageService().isFloatingBallEnabled();
        self->loaded_ = true;
        self->switch_->setChecked(self->enabled_);
    });
}

void CreatorSettingsPage::toggle(bool on)
{
    if (!loaded_) {
        switch_->setChecked(enabled_);
        return;
    }
    // A failed write leaves `enabled_` and the controller as they were, so the box can return to
    // the old value.
    try {
        StorageService().setFloatingBallEnabled(on);
    } catch (const std::exception& e) {
        UiServices::showError(tx("Saving creator mode failed: ", "保存创作者模式失败: ") + errorText(e));
        switch_->setChecked(enabled_);
        return;
    }
    FloatingBallController::instance().setEnabled(on);
    enabled_ = on;
    switch_->setChecked(on);
}

#pragma once
#include <QWidget>

class QCheckBox;

// Turns creator mode (the floating ball) on and off.
class CreatorSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit CreatorSettingsPage(QWidget* parent = nullptr);
    QCheckBox* enabledSwitch() const { return switch_; }
    bool loaded() const { return loaded_; }
    void toggle(bool on);

private:
    QCheckBox* switch_;
    bool loaded_ = false;
    bool enabled_ = false;
};

#pragma once
#include <QWidget>
#include <functional>

class QCheckBox;
class QLabel;

// A settings row: a title and an optional wrapped subtitle on the left, a switch on the right.
// A click anywhere on the row flips the switch (unless it is disabled); `onToggled` hears
// every change the user makes, not changes made with setChecked. Assistive technology reads
// the row as one check box: named by its title, described by its subtitle, with its checked
// state and a toggle action; every change of the state is announced.
class SwitchTile : public QWidget {
    Q_OBJECT
public:
    SwitchTile(const QString& title, const QString& subtitle = QString(), QWidget* parent = nullptr);

    bool isChecked() const;
    void setChecked(bool on);
    void setTitle(const QString& title);
    void setSubtitle(const QString& subtitle);
    QString title() const;
    QString subtitle() const;
    QCheckBox* checkBox() const { return box_; }
    // The user's click (or key press) on the row.
    void toggleByUser();

    std::function<void(bool)> onToggled;

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    QLabel* title_;
    QLabel* subtitle_;
    QCheckBox* box_;
};

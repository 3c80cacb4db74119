#pragma once
#include <QAbstractButton>
#include <QString>

class AvatarWidget;

// A selectable chip: an optional avatar and a text in a rounded frame, drawn filled while
// selected. Long texts are elided with "…" and shown whole in the tooltip. Clicks only
// report; the owner decides the selection (setChecked) from its own state.
class ChoiceChip : public QAbstractButton {
    Q_OBJECT
public:
    // `avatar` null: no avatar; otherwise an avatar reference ("" for the default picture).
    explicit ChoiceChip(const QString& text, const QString* avatar = nullptr, QWidget* parent = nullptr);
    // A round chip with only an icon (add, edit), never drawn selected.
    static ChoiceChip* iconChip(const QString& iconName, const QString& tooltip, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    AvatarWidget* avatar_ = nullptr;
    QString iconName_;
    static constexpr int kMaxWidth = 260;
};

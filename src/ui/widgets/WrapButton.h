#pragma once
#include <QPushButton>

// A push button whose text wraps onto further lines instead of being clipped when the button
// is narrower than the text (tiles in a grid, buttons in a narrow window). It asks the layout
// for the height its wrapped text needs at the width it gets.
class WrapButton : public QPushButton {
    Q_OBJECT
public:
    explicit WrapButton(const QString& text = QString(), QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // The lines the text takes at the current width.
    int lineCount() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QSize outer(const QSize& contents) const;
    int textWidthFor(int width) const;
    QRect textRect(int width) const;
};

#pragma once
#include "core/chatview/MarkdownStyle.h"

#include <QWidget>
#include <memory>

class MarkdownBody;

// Draws one Markdown body of a message and makes its links work. Selectable bodies (the
// inside of details blocks, the moments feed) let the user select and copy their text.
// Presses outside links reach the widget below (a bubble toggles its actions on a tap).
class MarkdownBodyView : public QWidget {
    Q_OBJECT
public:
    MarkdownBodyView(const MarkdownStyle& style, bool selectable, QWidget* parent = nullptr);
    ~MarkdownBodyView() override;

    // A message text: status-bar blocks are dropped and citations marked here.
    void setText(const QString& text);
    const MarkdownBody& body() const { return *body_; }
    QString selectedText() const;

    int idealWidth(int maxWidth) const;
    // Lays the text out at this width whatever the widget's own width (a bubble that shrinks
    // to its text measures it at the widest it may be, and does not lay it out twice).
    void setLayoutWidth(int width);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return QSize(0, 0); }

Q_SIGNALS:
    void linkActivated(const QString& href);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    int positionAt(const QPoint& p) const;
    void copySelection() const;

    MarkdownStyle style_;
    bool selectable_;
    mutable std::unique_ptr<MarkdownBody> body_;
    QString pressedAnchor_;
    int selStart_ = -1, selEnd_ = -1, selAnchor_ = -1;
    bool selecting_ = false;
    int layoutWidth_ = 0;
    int effectiveWidth(int widgetWidth) const { return layoutWidth_ > 0 ? layoutWidth_ : widgetWidth; }
};

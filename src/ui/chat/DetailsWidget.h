#pragma once
#include "ui/chat/MessageTextInputs.h"

#include <QWidget>

class QLabel;
class QScrollArea;
class FoldHeader;
class MarkdownBubbleText;

// A collapsible details block: its summary as a header, its content (rendered like a message,
// selectable) below it when opened, in a box at most half the window tall.
class DetailsWidget : public QWidget {
    Q_OBJECT
public:
    DetailsWidget(const MessageTextInputs& inputs, QWidget* parent = nullptr);

    void setDetails(const QString& summary, const QString& content);
    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    void toggle() { setExpanded(!expanded_); }
    QString summary() const { return summary_; }
    // The renderer of the content; none until the block is first opened.
    MarkdownBubbleText* contentView() const { return inner_; }
    int idealWidth(int maxWidth) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void refreshHeader();
    int boxHeight(int width) const;

    MessageTextInputs inputs_;
    FoldHeader* header_;
    QScrollArea* box_;
    MarkdownBubbleText* inner_ = nullptr;
    QString summary_;
    QString content_;
    bool expanded_ = false;
};

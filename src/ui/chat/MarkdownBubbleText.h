#pragma once
#include "ui/chat/MessageTextInputs.h"

#include <QWidget>

class MessageContentModel;
class QVBoxLayout;

// The text of one message as the user reads it: Markdown bodies with the conversation's style,
// folded reasoning and details blocks, LivePage cards, pictures and links. It shows the pieces
// of a MessageContentModel, one view per piece: a new text changes only the views of the
// pieces that changed (while a reply streams, the last one).
class MarkdownBubbleText : public QWidget {
    Q_OBJECT
public:
    explicit MarkdownBubbleText(const MessageTextInputs& inputs, QWidget* parent = nullptr);
    ~MarkdownBubbleText() override;

    void setContent(const QString& content);
    QString content() const;
    MessageContentModel* model() const { return model_; }
    const MessageTextInputs& inputs() const { return inputs_; }
    // The view of piece `row` (a MarkdownBodyView, ThinkWidget, DetailsWidget or a LivePage view).
    QWidget* pieceView(int row) const;
    int pieceCount() const { return int(views_.size()); }

    int idealWidth(int maxWidth) const;
    // The width its Markdown is laid out at (see MarkdownBodyView::setLayoutWidth).
    void setLayoutWidth(int width);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    // Empties the LivePage lookups of every message text (a chat screen opens).
    static void clearLivePageCache();

Q_SIGNALS:
    // The height for a given width may have changed.
    void sizeChanged();

protected:
    bool event(QEvent* e) override;

private:
    QWidget* makeView(int row);
    void updateView(int row);

    MessageTextInputs inputs_;
    MessageContentModel* model_;
    QVBoxLayout* layout_;
    QList<QWidget*> views_;
    int layoutWidth_ = 0;
};

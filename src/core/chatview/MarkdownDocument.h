#pragma once
#include "core/chatview/MarkdownStyle.h"

#include <QImage>
#include <QStringList>
#include <QTextDocument>

// One rendered piece of Markdown. Its pictures load through MessageMedia's rules: image-cache
// files from disk, web pictures through RemoteImageCache (a placeholder until they arrive),
// everything else the broken-picture placeholder. Pictures are shown no wider than the text.
class MarkdownDocument : public QTextDocument {
    Q_OBJECT
public:
    // `emojiPictures`: emoji drawn from EmojiPictures (see MarkdownDocumentBuilder::render).
    MarkdownDocument(const QString& markdown, const MarkdownStyle& style, QObject* parent = nullptr, bool emojiPictures = false);

    // Lays the text out at `width` and fits the pictures into it.
    void fit(qreal width);
    qreal fittedWidth() const { return width_; }
    const QStringList& imageSources() const { return sources_; }

    enum class ImageState { loading, shown, broken };
    ImageState imageState(int index) const;

    static QImage brokenPlaceholder();
    static QImage loadingPlaceholder();
    static constexpr int kPlaceholderHeight = 100;

Q_SIGNALS:
    // A picture arrived or failed: the size of the document may have changed.
    void imagesChanged();

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    QImage imageFor(int index);
    void fitImages();
    void onRemoteFinished(const QString& url);

    QStringList sources_;
    QList<ImageState> states_;
    qreal width_ = -1;
    bool waiting_ = false;
};

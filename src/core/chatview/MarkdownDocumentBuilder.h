#pragma once
#include "core/chatview/MarkdownStyle.h"

#include <QString>
#include <QTextFormat>
#include <functional>

class QTextDocument;

// GitHub-flavoured Markdown (md4c) written into a QTextDocument with the message style: every
// element gets its colour, size and font from MarkdownStyle, which Qt's own Markdown reader
// cannot apply. Quotes and code blocks are frames whose rounded background the painter draws
// from kBackgroundProperty / kRadiusProperty.
class MarkdownDocumentBuilder {
public:
    MarkdownDocumentBuilder() = delete;

    static constexpr int kBackgroundProperty = QTextFormat::UserProperty + 1; // QColor of a frame
    static constexpr int kRadiusProperty = QTextFormat::UserProperty + 2;     // its corner radius
    static constexpr int kImageSourceProperty = QTextFormat::UserProperty + 3; // a picture's target
    static constexpr int kQuoteFrame = 1;
    static constexpr int kCodeFrame = 2;
    static constexpr int kFrameKindProperty = QTextFormat::UserProperty + 4;
    static constexpr int kEmojiTextProperty = QTextFormat::UserProperty + 5; // the text an emoji picture shows
    static constexpr int kEmojiAscentProperty = QTextFormat::UserProperty + 6; // its height above the baseline
    static constexpr int kEmojiObject = QTextFormat::UserObject + 1;            // the object type of emoji pictures
    static constexpr QLatin1StringView kEmojiScheme{"kivelemoji"};
    static constexpr double kBlockSpacing = 8.0;

    // Maps a picture's target to the resource name the document loads it under.
    using ImageNamer = std::function<QString(const QString& source)>;

    // Replaces the document's content. Returns false when md4c gave up (the text is then shown
    // as plain paragraphs). With `emojiPictures` every emoji of the running text is a picture
    // from EmojiPictures (a document resource, drawn as a kEmojiObject), its text kept in
    // kEmojiTextProperty; such a document is laid out when it is given a width (setTextWidth,
    // -1 for none).
    static bool render(QTextDocument& doc, const QString& markdown, const MarkdownStyle& style,
                       const ImageNamer& imageName = {}, bool emojiPictures = false);
};

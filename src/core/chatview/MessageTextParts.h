#pragma once
#include "core/common/Json.h"

#include <QList>
#include <QString>

// How the text of one message falls apart before it is drawn: Markdown bodies, the model's
// folded reasoning (think), collapsible details blocks and LivePage tags. Everything here is
// a pure function of the text, so a bubble can split a growing reply again on every update.
struct MessagePiece {
    enum class Kind { markdown, think, details, livePage };
    Kind kind = Kind::markdown;
    QString text;     // Markdown source, think text, details content, or the whole LivePage tag
    QString summary;  // details: the title
    bool thinking = false; // think: the closing mark has not arrived yet
    QString slug;     // LivePage
    Json data;        // LivePage: the tag's data object

    bool operator==(const MessagePiece& o) const
    {
        return kind == o.kind && text == o.text && summary == o.summary && thinking == o.thinking && slug == o.slug
            && data == o.data;
    }
};

// One details block: offsets of its opening mark and just past its closing mark.
struct DetailsBlock {
    int start = 0;
    int end = 0;
    QString summary;
    QString content;
};

struct ThinkSplit {
    bool found = false;    // the text holds "<think>"
    QString before;        // text before the opening mark
    QString think;         // the reasoning
    QString tail;          // text after the closing mark
    bool thinking = false; // no closing mark yet
};

class MessageTextParts {
public:
    MessageTextParts() = delete;

    // The whole text cut into pieces, in reading order.
    static QList<MessagePiece> split(const QString& content);

    // The three paths of a text (split uses them; nested details views call split again).
    static QList<MessagePiece> detailsPath(const QString& text);
    static QList<MessagePiece> thinkPath(const QString& text);

    // Closes unclosed "<details>" marks; a failure leaves the text as it was.
    static QString repairDetails(const QString& text);
    // Top-level details blocks, nested ones stay in their parent's content.
    static QList<DetailsBlock> parseDetails(const QString& text);
    static ThinkSplit splitThink(const QString& text);

    // The recall marks a memory search leaves in replies, as superscript digits.
    static QString replaceCitations(const QString& text);
    // What a Markdown body draws of its source: without status-bar blocks, citations marked.
    static QString markdownSource(const QString& text);

    static bool hasText(const QString& s); // anything but white space
};

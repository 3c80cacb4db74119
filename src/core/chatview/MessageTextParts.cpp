/*
 * Cuts a message text into the pieces shown one below the other. split() takes LivePage tags out
 * first, then hands each stretch of text to detailsPath() if it holds a <details> mark and to
 * thinkPath() otherwise. detailsPath() repairs and parses the blocks and passes the text around
 * them on to thinkPath(), which ends the chain. The text inside a details block is not split
 * further. replaceCitations() and markdownSource() work on a text by themselves and are not called
 * while splitting.
 */
#include "core/chatview/MessageTextParts.h"

#include "core/chat/StatusBarExtractor.h"
#include "core/l10n/GlobalLocalizationService.h"
#include "core/livepage/LivePageExtractor.h"

#include <QRegularExpression>

namespace {
const QString kOpen = QStringLiteral("<details>");
const QString kClose = QStringLiteral("</details>");
const QString kThinkOpen = QStringLiteral("<think>");
const QString kThinkClose = QStringLiteral("</think>");
const QString kSummaryOpen = QStringLiteral("<summary>");
const QString kSummaryClose = QStringLiteral("</summary>");

MessagePiece markdownPiece(const QString& text)
{
    MessagePiece p;
    p.kind = MessagePiece::Kind::markdown;
    p.text = text;
    return p;
}

QString detailsTitle()
{
    return T::current().isChinese() ? QStringLiteral("详情") : QStringLiteral("Details");
}
}

// Spaces and line breaks alone count as no text, and so does an empty string. The callers use this
// to avoid blank pieces between blocks.
bool MessageTextParts::hasText(const QString& s)
{
    for (QChar c : s)
        if (!c.isSpace()) return true;
    return false;
}

QList<MessagePiece> MessageTextParts::split(const QString& content)
{
    // Every mark looked for opens with '<'. Most replies hold none, and a reply that streams is
    // split again at every update: one search for the character instead of one for each mark.
    if (!content.contains(QLatin1Char('<'))) return {markdownPiece(content)};
    if (LivePageExtractor::hasLivePageTag(content)) {
        QList<MessagePiece> out;
        QString text; // neighbouring text pieces (a tag that is no tag reads on in its line)
        // Must run before each LivePage piece is added and once more after the loop; otherwise the
        // text would land after the tag it precedes, or the text behind the last tag would be
        // lost.
        auto flushText = [&] {
            if (hasText(text)) out << (text.contains(kOpen) ? detailsPath(text) : thinkPath(text));
            text.clear();
        };
        for (const ContentSegment& seg : LivePageExtractor::splitContentWithLivePages(content)) {
            if (!seg.isLivePage()) {
                text += seg.content;
                continue;
            }
            flushText();
            MessagePiece p;
            p.kind = MessagePiece::Kind::livePage;
            p.text = seg.content;
            p.slug = seg.slug;
            p.data = seg.data;
            out << p;
        }
        flushText();
        // With nothing but blank text segments the list is still empty, so the whole content takes
        // the ordinary path below, which yields at least one piece.
        if (!out.isEmpty()) return out;
    }
    return content.contains(kOpen) ? detailsPath(content) : thinkPath(content);
}

QString MessageTextParts::repairDetails(const QString& text)
{
    try {
        QString out = text;
        const int opens = int(out.count(kOpen));
        const int closes = int(out.count(kClose));
        // Two opening marks and one closing mark get one closing mark appended, so a block still
        // being streamed already parses as a block.
        for (int i = closes; i < opens; ++i) out += QStringLiteral("\n") + kClose;
        int pos = 0;
        while (true) {
            const int open = int(out.indexOf(kOpen, pos));
            if (open < 0) break;
            const int close = int(out.indexOf(kClose, open + kOpen.size()));
            // Equal counts do not prove that the marks pair up. In "</details><details>" there is
            // one of each, yet nothing closes the block, so a closing mark is added at the end.
            if (close < 0) {
                out += QStringLiteral("\n") + kClose;
                break;
            }
            pos = close + int(kClose.size());
        }
        return out;
    } catch (...) {
        return text;
    }
}

// Returns the outermost blocks in text order, with start and end as offsets into the given text
// and end lying just past the closing mark. A nested block stays as raw text in the content of the
// block around it.
QList<DetailsBlock> MessageTextParts::parseDetails(const QString& text)
{
    QList<DetailsBlock> blocks;
    int pos = 0;
    while (true) {
        const int start = int(text.indexOf(kOpen, pos));
        if (start < 0) break;
        int from = start + int(kOpen.size());
        int depth = 1;
        int end = -1;
        while (true) {
            const int nextOpen = int(text.indexOf(kOpen, from));
            const int nextClose = int(text.indexOf(kClose, from));
            if (nextClose < 0) break;
            // Whichever mark comes next decides. In "<details>a<details>b</details></details>" the
            // depth goes from 1 to 2 at the inner opening, back to 1 at the first closing mark,
            // and the second one ends the block.
            if (nextOpen < 0 || nextClose < nextOpen) {
                if (depth == 1) {
                    end = nextClose;
                    break;
                }
                --depth;
                from = nextClose + int(kClose.size());
            } else {
                ++depth;
                from = nextOpen + int(kOpen.size());
            }
        }
        // An unclosed block ends the scan, but the blocks found before it are still returned.
        if (end < 0) break;
        const int innerFrom = start + int(kOpen.size());
        const QString inner = text.mid(innerFrom, end - innerFrom);
        DetailsBlock b;
        b.start = start;
        b.end = end + int(kClose.size());
        const int s = int(inner.indexOf(kSummaryOpen));
        const int e = int(inner.indexOf(kSummaryClose));
        // The closing summary mark must lie after the opening one, or the length passed to mid()
        // would be negative. Without a proper pair the block gets the localized default title and
        // keeps its whole inner text.
        if (s >= 0 && e >= 0 && e >= s + kSummaryOpen.size()) {
            b.summary = inner.mid(s + kSummaryOpen.size(), e - s - kSummaryOpen.size());
            b.content = inner.mid(e + kSummaryClose.size());
        } else {
            b.summary = detailsTitle();
            b.content = inner;
        }
        blocks << b;
        pos = b.end;
    }
    return blocks;
}

QList<MessagePiece> MessageTextParts::detailsPath(const QString& text)
{
    const QString repaired = repairDetails(text);
    // The offsets of the blocks refer to the repaired text, so the text between them must be cut
    // from repaired, not from text.
    const QList<DetailsBlock> blocks = parseDetails(repaired);
    if (blocks.isEmpty()) return thinkPath(repaired);
    QList<MessagePiece> out;
    int at = 0;
    for (const DetailsBlock& b : blocks) {
        const QString between = repaired.mid(at, b.start - at);
        if (hasText(between)) out << thinkPath(between);
        MessagePiece p;
        p.kind = MessagePiece::Kind::details;
        p.summary = b.summary.trimmed();
        p.text = b.content.trimmed();
        out << p;
        at = b.end;
    }
    const QString rest = repaired.mid(at);
    if (hasText(rest)) out << thinkPath(rest);
    return out;
}

// Splits at the first <think> only. Without one, found keeps its default and the other fields are
// left unfilled.
ThinkSplit MessageTextParts::splitThink(const QString& text)
{
    ThinkSplit s;
    const int open = int(text.indexOf(kThinkOpen));
    if (open < 0) return s;
    s.found = true;
    s.before = text.left(open);
    const int from = open + int(kThinkOpen.size());
    const int close = int(text.indexOf(kThinkClose, from));
    if (close >= 0) {
        s.think = text.mid(from, close - from);
        s.tail = text.mid(close + kThinkClose.size());
    } else {
        s.think = text.mid(from);
        // No closing mark yet means that everything after the opening one belongs to the thought,
        // which is marked as still going on.
        s.thinking = true;
    }
    return s;
}

// Returns at least one piece: the whole text as Markdown when there is no <think>, otherwise the
// think piece with whatever stands before and after it.
QList<MessagePiece> MessageTextParts::thinkPath(const QString& text)
{
    const ThinkSplit s = splitThink(text);
    if (!s.found) return {markdownPiece(text)};
    QList<MessagePiece> out;
    if (!s.before.isEmpty()) out << markdownPiece(s.before);
    MessagePiece think;
    think.kind = MessagePiece::Kind::think;
    think.text = s.think;
    think.thinking = s.thinking;
    out << think;
    if (!s.tail.isEmpty()) out << markdownPiece(s.tail);
    return out;
}

QString MessageTextParts::replaceCitations(const QString& text)
{
    static const QRegularExpression mark(QStringLiteral("\\^\\^recall slice (\\d+)\\^\\^"));
    static const QString supers = QStringLiteral("¹²³⁴⁵⁶⁷⁸⁹");
    if (!text.contains(QLatin1String("^^recall slice "))) return text;
    QString out;
    out.reserve(text.size());
    int at = 0;
    auto it = mark.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += QStringView(text).mid(at, m.capturedStart() - at);
        const QString digits = m.captured(1);
        bool ok = false;
        const int n = digits.toInt(&ok);
        // Slices 1 to 9 become a superscript, taken at n - 1 because the string starts at ¹:
        // "^^recall slice 3^^" turns into "³". Any other number, including one too large for an
        // int, is left as its plain digits, so 12 reads "12".
        out += (ok && n >= 1 && n <= 9) ? QString(supers.at(n - 1)) : digits;
        at = int(m.capturedEnd());
    }
    // Adds the text behind the last mark, or the whole text if the pattern matched nowhere.
    out += QStringView(text).mid(at);
    return out;
}

QString MessageTextParts::markdownSource(const QString& text)
{
    // Status-bar blocks are shown by the status bar, never in the bubble.
    return replaceCitations(StatusBarExtractor::removeStatusBarTags(text));
}

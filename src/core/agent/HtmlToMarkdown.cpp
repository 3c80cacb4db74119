#include "core/agent/HtmlToMarkdown.h"

#include <QRegularExpression>
#include <QStringList>
#include <functional>
#include <vector>
#include <gumbo.h>

namespace {
struct Walker {
    const HtmlToMarkdown::Style& style;
    int listDepth = 0;
    int headingDepth = 0;

    static QString collapse(const QString& text)
    {
        QString out;
        out.reserve(text.size());
        bool space = false;
        for (QChar c : text) {
            if (c.isSpace()) {
                space = true;
                continue;
            }
            if (space) out += QLatin1Char(' ');
            space = false;
            out += c;
        }
        if (space) out += QLatin1Char(' ');
        return out;
    }

    static QString attr(const GumboNode* n, const char* name)
    {
        const GumboAttribute* a = gumbo_get_attribute(&n->v.element.attributes, name);
        return a ? QString::fromUtf8(a->value) : QString();
    }

    // The text under `root` as it stands (line breaks for <br>), gathered without recursion:
    // it also reads what lies deeper than the walker goes.
    static QString rawText(const GumboNode* root)
    {
        QString out;
        std::vector<const GumboNode*> todo{root};
        while (!todo.empty()) {
            const GumboNode* n = todo.back();
            todo.pop_back();
            if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
                out += QString::fromUtf8(n->v.text.text);
                continue;
            }
            if (n->type != GUMBO_NODE_ELEMENT) continue;
            if (n->v.element.tag == GUMBO_TAG_BR) {
                out += QLatin1Char('\n');
                continue;
            }
            const GumboVector& kids = n->v.element.children;
            for (unsigned i = kids.length; i-- > 0;) todo.push_back(static_cast<const GumboNode*>(kids.data[i]));
        }
        return out;
    }

    QString children(const GumboNode* n)
    {
        QString out;
        const GumboVector& kids = n->v.element.children;
        for (unsigned i = 0; i < kids.length; ++i) out += node(static_cast<const GumboNode*>(kids.data[i]));
        return out;
    }

    static QString block(const QString& inner)
    {
        const QString t = inner.trimmed();
        return t.isEmpty() ? QString() : QStringLiteral("\n\n") + t + QStringLiteral("\n\n");
    }

    static QString wrapInline(const QString& inner, const QString& mark)
    {
        const QString t = inner.trimmed();
        if (t.isEmpty()) return inner;
        // Keep the spaces around the text outside the marks.
        const QString lead = inner.startsWith(QLatin1Char(' ')) ? QStringLiteral(" ") : QString();
        const QString trail = inner.endsWith(QLatin1Char(' ')) ? QStringLiteral(" ") : QString();
        return lead + mark + t + mark + trail;
    }

    QString heading(int level, const QString& inner)
    {
        const QString t = collapse(inner).trimmed();
        if (t.isEmpty()) return QString();
        if (!style.atxHeadings && level <= 2)
            return QStringLiteral("\n\n") + t + QLatin1Char('\n') + QString(t.size(), level == 1 ? QLatin1Char('=') : QLatin1Char('-'))
                   + QStringLiteral("\n\n");
        return QStringLiteral("\n\n") + QString(level, QLatin1Char('#')) + QLatin1Char(' ') + t + QStringLiteral("\n\n");
    }

    QString list(const GumboNode* n, bool ordered)
    {
        ++listDepth;
        QString out;
        int number = 1;
        const QString start = attr(n, "start");
        bool ok = false;
        if (ordered && start.toInt(&ok) && ok) number = start.toInt();
        const GumboVector& kids = n->v.element.children;
        for (unsigned i = 0; i < kids.length; ++i) {
            const auto* k = static_cast<const GumboNode*>(kids.data[i]);
            if (k->type != GUMBO_NODE_ELEMENT || k->v.element.tag != GUMBO_TAG_LI) continue;
            const QString marker = ordered ? QString::number(number++) + QStringLiteral(". ") : style.bullet + QStringLiteral(" ");
            QString body = children(k).trimmed();
            body.replace(QRegularExpression(QStringLiteral("\n{3,}")), QStringLiteral("\n\n"));
            // Continuation lines sit under the text of the item.
            body.replace(QLatin1Char('\n'), QLatin1Char('\n') + QString(marker.size(), QLatin1Char(' ')));
            out += marker + body + QLatin1Char('\n');
        }
        --listDepth;
        if (out.isEmpty()) return QString();
        return listDepth > 0 ? QStringLiteral("\n") + out : QStringLiteral("\n\n") + out + QStringLiteral("\n");
    }

    QString table(const GumboNode* n)
    {
        QList<QStringList> rows;
        std::function<void(const GumboNode*, int)> walk = [&](const GumboNode* x, int levels) {
            if (x->type != GUMBO_NODE_ELEMENT || levels > kMaxDepth) return;
            if (x->v.element.tag == GUMBO_TAG_TR) {
                QStringList cells;
                const GumboVector& kids = x->v.element.children;
                for (unsigned i = 0; i < kids.length; ++i) {
                    const auto* c = static_cast<const GumboNode*>(kids.data[i]);
                    if (c->type == GUMBO_NODE_ELEMENT && (c->v.element.tag == GUMBO_TAG_TD || c->v.element.tag == GUMBO_TAG_TH))
                        cells << collapse(children(c)).trimmed().replace(QLatin1Char('|'), QStringLiteral("\\|")).replace(QLatin1Char('\n'), QLatin1Char(' '));
                }
                if (!cells.isEmpty()) rows << cells;
                return;
            }
            const GumboVector& kids = x->v.element.children;
            for (unsigned i = 0; i < kids.length; ++i) walk(static_cast<const GumboNode*>(kids.data[i]), levels + 1);
        };
        walk(n, 0);
        if (rows.isEmpty()) return QString();
        qsizetype cols = 0;
        for (const auto& r : rows) cols = std::max(cols, r.size());
        QString out = QStringLiteral("\n\n");
        for (qsizetype i = 0; i < rows.size(); ++i) {
            QStringList r = rows[i];
            while (r.size() < cols) r << QString();
            out += QStringLiteral("| ") + r.join(QStringLiteral(" | ")) + QStringLiteral(" |\n");
            if (i == 0) {
                QStringList sep;
                for (qsizetype c = 0; c < cols; ++c) sep << QStringLiteral("---");
                out += QStringLiteral("| ") + sep.join(QStringLiteral(" | ")) + QStringLiteral(" |\n");
            }
        }
        return out + QLatin1Char('\n');
    }

    // Past this depth markup is no structure anyone reads; its text still counts. A page of
    // nested tags would otherwise end the stack of the walk.
    static constexpr int kMaxDepth = 256;
    int depth = 0;

    QString node(const GumboNode* n)
    {
        if (depth >= kMaxDepth) return collapse(rawText(n));
        ++depth;
        QString out = structured(n);
        --depth;
        return out;
    }

    QString structured(const GumboNode* n)
    {
        switch (n->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE: return collapse(QString::fromUtf8(n->v.text.text));
        case GUMBO_NODE_DOCUMENT:
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: break;
        default: return QString();
        }
        if (n->type == GUMBO_NODE_DOCUMENT) {
            QString out;
            const GumboVector& kids = n->v.document.children;
            for (unsigned i = 0; i < kids.length; ++i) out += node(static_cast<const GumboNode*>(kids.data[i]));
            return out;
        }
        const GumboTag tag = n->v.element.tag;
        switch (tag) {
        case GUMBO_TAG_HEAD:
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_NOSCRIPT:
        case GUMBO_TAG_TEMPLATE:
        case GUMBO_TAG_SVG:
        case GUMBO_TAG_IFRAME:
        case GUMBO_TAG_OBJECT:
        case GUMBO_TAG_CANVAS:
        case GUMBO_TAG_INPUT:
        case GUMBO_TAG_SELECT:
        case GUMBO_TAG_BUTTON:
        case GUMBO_TAG_TEXTAREA: return QString();
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6: {
            // A heading inside a heading is only its text: underlined again at every level, the
            // text would double with each level of nesting.
            if (headingDepth > 0) return children(n);
            ++headingDepth;
            const QString inner = children(n);
            --headingDepth;
            return heading(int(tag - GUMBO_TAG_H1) + 1, inner);
        }
        case GUMBO_TAG_BR: return QStringLiteral("  \n");
        case GUMBO_TAG_HR: return QStringLiteral("\n\n* * *\n\n");
        case GUMBO_TAG_UL: return list(n, false);
        case GUMBO_TAG_OL: return list(n, true);
        case GUMBO_TAG_STRONG:
        case GUMBO_TAG_B: return wrapInline(children(n), style.strong);
        case GUMBO_TAG_EM:
        case GUMBO_TAG_I: return wrapInline(children(n), style.em);
        case GUMBO_TAG_CODE: {
            const QString t = rawText(n);
            if (t.isEmpty()) return QString();
            const QString tick = t.contains(QLatin1Char('`')) ? QStringLiteral("``") : QStringLiteral("`");
            return tick + t + tick;
        }
        case GUMBO_TAG_PRE: {
            QString t = rawText(n);
            while (t.endsWith(QLatin1Char('\n'))) t.chop(1);
            if (t.trimmed().isEmpty()) return QString();
            if (style.fencedCode) return QStringLiteral("\n\n```\n") + t + QStringLiteral("\n```\n\n");
            return QStringLiteral("\n\n    ") + t.replace(QLatin1Char('\n'), QStringLiteral("\n    ")) + QStringLiteral("\n\n");
        }
        case GUMBO_TAG_BLOCKQUOTE: {
            QString t = children(n).trimmed();
            t.replace(QRegularExpression(QStringLiteral("\n{3,}")), QStringLiteral("\n\n"));
            if (t.isEmpty()) return QString();
            return QStringLiteral("\n\n> ") + t.replace(QLatin1Char('\n'), QStringLiteral("\n> ")) + QStringLiteral("\n\n");
        }
        case GUMBO_TAG_A: {
            const QString inner = children(n);
            const QString href = attr(n, "href");
            if (href.isEmpty() || href.startsWith(QLatin1String("javascript:"), Qt::CaseInsensitive) || inner.trimmed().isEmpty())
                return inner;
            const QString title = attr(n, "title");
            const QString lead = inner.startsWith(QLatin1Char(' ')) ? QStringLiteral(" ") : QString();
            const QString trail = inner.endsWith(QLatin1Char(' ')) ? QStringLiteral(" ") : QString();
            return lead + QLatin1Char('[') + inner.trimmed() + QStringLiteral("](") + href
                   + (title.isEmpty() ? QString() : QStringLiteral(" \"") + title + QLatin1Char('"')) + QLatin1Char(')') + trail;
        }
        case GUMBO_TAG_IMG: {
            const QString src = attr(n, "src");
            if (src.isEmpty() || src.startsWith(QLatin1String("data:"))) return QString();
            return QStringLiteral("![") + collapse(attr(n, "alt")).trimmed() + QStringLiteral("](") + src + QLatin1Char(')');
        }
        case GUMBO_TAG_TABLE: return table(n);
        case GUMBO_TAG_P:
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_SECTION:
        case GUMBO_TAG_ARTICLE:
        case GUMBO_TAG_MAIN:
        case GUMBO_TAG_HEADER:
        case GUMBO_TAG_FOOTER:
        case GUMBO_TAG_NAV:
        case GUMBO_TAG_ASIDE:
        case GUMBO_TAG_FORM:
        case GUMBO_TAG_FIGURE:
        case GUMBO_TAG_FIGCAPTION:
        case GUMBO_TAG_DL:
        case GUMBO_TAG_DT:
        case GUMBO_TAG_DD:
        case GUMBO_TAG_ADDRESS:
        case GUMBO_TAG_DETAILS:
        case GUMBO_TAG_SUMMARY:
        case GUMBO_TAG_LI: return block(children(n));
        default: return children(n);
        }
    }
};

// Lines of spaces only become empty, so runs of blank lines can be counted.
QString tidy(QString md)
{
    QStringList lines = md.split(QLatin1Char('\n'));
    for (QString& l : lines) {
        if (l.trimmed().isEmpty()) l.clear();
        // A single leading space is what collapsed text between two blocks leaves.
        else if (l.startsWith(QLatin1Char(' ')) && !l.startsWith(QLatin1String("  "))) l.remove(0, 1);
    }
    return lines.join(QLatin1Char('\n'));
}
}

QString HtmlToMarkdown::convert(const QString& html, const Style& style)
{
    const QByteArray utf8 = html.toUtf8();
    // The parser keeps a copy of the stack of open elements with every parse error it records:
    // a page of thousands of unclosed tags would take gigabytes. The errors are never read.
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* out = gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));
    Walker w{style};
    QString md = w.node(out->document);
    gumbo_destroy_output(&options, out);
    md = tidy(md);
    md.replace(QRegularExpression(QStringLiteral("\n{3,}")), QStringLiteral("\n\n"));
    return md.trimmed();
}

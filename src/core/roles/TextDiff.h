#pragma once
#include "core/common/Json.h"

#include <QList>
#include <QString>

// One run of a character diff.
struct DiffPiece {
    enum Op { Delete = -1, Equal = 0, Insert = 1 };
    Op op = Equal;
    QString text;
    bool operator==(const DiffPiece& o) const { return op == o.op && text == o.text; }
};

// The diff-match-patch character diff (Myers' bisection with the common speed-ups: shared
// prefix and suffix, half match, line mode for long texts) and its semantic clean-up, which
// turns a diff a machine finds minimal into one a reader takes in: small equalities between
// edits are folded in, edits are slid to word and line boundaries, overlaps are split out.
// Texts are compared by Unicode code point, so a character outside the BMP is never split.
class TextDiff {
public:
    // Raw diff; `timeoutSeconds` <= 0 means no time limit (past the limit the rest of the
    // text is given as one deletion and one insertion, still a correct diff).
    static QList<DiffPiece> diff(const QString& before, const QString& after, double timeoutSeconds = 1.0);
    // Diff followed by the semantic clean-up: what a change view shows.
    static QList<DiffPiece> semanticDiff(const QString& before, const QString& after, double timeoutSeconds = 1.0);
    static void cleanupSemantic(QList<DiffPiece>& diffs);

    // A JSON value written for comparison: indented by two spaces, non-ASCII as itself.
    static QString comparisonText(const Json& value);
    // The texts a diff was made from, rebuilt from it.
    static QString beforeText(const QList<DiffPiece>& diffs);
    static QString afterText(const QList<DiffPiece>& diffs);
};

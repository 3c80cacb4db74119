#pragma once
// Extra model parameters kept as one query-string text ("quality=hd&role.name=xiaoxiao"),
// and the table the parameter editor shows for it.
#include <QList>
#include <QPair>
#include <QString>

// Name/value pairs ordered by first insertion: a repeated name replaces the value in place.
using QueryParameters = QList<QPair<QString, QString>>;

class QueryParameterCodec {
public:
    // Puts a pair, keeping the place of a name already present.
    static void put(QueryParameters& params, const QString& name, const QString& value);

    // Pieces that are not exactly one "name=value" are skipped; names and values are
    // percent-decoded (UTF-8, "+" stays "+") and not trimmed. Throws KivelError on an
    // invalid escape or escaped bytes that are not UTF-8.
    static QueryParameters parse(const QString& text);
    // Percent-encoded "name=value" pieces joined by "&"; "" for no pairs.
    static QString build(const QueryParameters& params);
    // The table's rows on Confirm: both fields trimmed; rows with an empty name dropped.
    static QueryParameters fromRows(const QueryParameters& rows);

    // Every UTF-8 byte outside A-Z a-z 0-9 - _ . ! ~ * ' ( ) as "%XX" (upper-case hex).
    static QString encodeComponent(const QString& text);
    // Strict decoding of "%XX" escapes; other characters stand for themselves, and
    // `plusIsSpace` decides how "+" reads. Throws KivelError on a broken escape.
    static QString decodeComponent(const QString& text, bool plusIsSpace = false);
};

#pragma once
// The one parse for JSON that comes from outside the app (model replies, tool arguments, MCP and
// embeddings answers, imported and stored files). Nesting is refused past kMaxDepth before the
// parser builds anything: the ordered record type copies nested values recursively when a
// container grows, so a value some hundred thousand levels deep overflows the stack long after
// the parser itself coped with it.
#include "core/common/Json.h"

#include <QByteArray>
#include <QString>
#include <string>
#include <string_view>

namespace JsonInput {

inline constexpr int kMaxDepth = 512;

// The deepest nesting of arrays and objects in `text`, counting brackets outside strings; stops
// counting once past `limit` (returns limit + 1). Text that is not JSON gets some number too; the
// parse that follows refuses it anyway.
int nestingDepth(std::string_view text, int limit = kMaxDepth);

// Parses `text`; throws Json::parse_error, as the parser does for a syntax error, when it is not
// JSON or nests deeper than kMaxDepth (the message says so).
Json parse(std::string_view text);
Json parse(const QByteArray& text);
Json parse(const QString& text);

// Like parse, but any failure gives the discarded value (`is_discarded()`), as
// Json::parse(text, nullptr, false) does.
Json tryParse(std::string_view text);
Json tryParse(const QByteArray& text);
Json tryParse(const QString& text);

// tryParse's result, built through the SIMD scanner: for a large document (the preferences
// file, read before the first window) several times faster. Numbers keep the types the
// ordered parser gives them (a non-negative integer is unsigned; "-0" alone comes out as the
// unsigned 0, equal to it and written alike), a key written twice keeps its first place and
// last value; whatever the scanner does not take (syntax errors, numbers past 64 bits, nesting
// past kMaxDepth) goes through tryParse itself.
Json tryParseQuick(std::string_view text);
// The same of a text the caller gives up: its bytes go as soon as the scanner has its copy,
// and the copy once scanned, so a reply as large as its cap is held at most twice over while
// it is parsed (not counting the document made of it).
Json tryParseQuick(QByteArray&& text);

} // namespace JsonInput

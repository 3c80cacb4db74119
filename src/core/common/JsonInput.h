#pragma once
// The one parse for JSON that comes from outside the app (model replies, tool arguments, MCP and
// embeddings answers, imported and stored files). Nesting is refused past kMaxDepth before the
// parser builds anything: the ordered record type copies nested values recursively when a
// container grows, so a value some hundred thousand levels deep overflows the stack long after
// the parser itself coped with it.
//
// Text made from UTF-16 (JavaScript's JSON.stringify among others) may escape one half of a
// surrogate pair without the other: a string cut between the two halves of a character. The
// parser refuses such text whole, and so does every parse here but those of replies, where a
// lone half reads as U+FFFD (LoneHalves::replace), and the events of one stream, which
// StreamEvents reads: it joins a half that ends a string of one event to the half that starts
// the string at the same place of the next. What the user stored is never changed on reading.
#include "core/common/Json.h"

#include <QByteArray>
#include <QString>
#include <map>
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

enum class LoneHalves { refuse, replace };

// Like parse, but any failure gives the discarded value (`is_discarded()`), as
// Json::parse(text, nullptr, false) does.
Json tryParse(std::string_view text, LoneHalves halves = LoneHalves::refuse);
Json tryParse(const QByteArray& text, LoneHalves halves = LoneHalves::refuse);
Json tryParse(const QString& text, LoneHalves halves = LoneHalves::refuse);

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

// The JSON events of one streamed reply, parsed in order (tryParse with LoneHalves::replace for
// each, but at the edges of strings). A server that cuts
// its text into events at UTF-16 boundaries sends a character's halves in two events, the
// first string ending in the high half, the string at the same place of a later event starting
// with the low one: the character arrives whole in the later string. A half with no partner
// reads as U+FFFD: at once inside a string, at the next non-empty string at its place, or in
// finish() when the stream ends first.
class StreamEvents {
public:
    Json parse(std::string_view text);
    Json parse(const QByteArray& text);
    Json parse(const QString& text);
    // A high half waits for its partner: the next event must be read by parse().
    bool holding() const { return !held_.empty(); }
    // The halves still waiting, each as U+FFFD; they wait no more.
    QString finish();

private:
    void settle(Json& value, std::string& path, bool marked);
    std::map<std::string, char16_t> held_; // by the string's place in its event
};

} // namespace JsonInput

#include "core/common/JsonInput.h"

#include <simdjson.h>

#include <algorithm>
#include <vector>

namespace JsonInput {

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// "\uXXXX" at `i` with XXXX a half of a surrogate pair (D800 to DFFF).
bool surrogateEscapeAt(std::string_view text, std::size_t i)
{
    return i + 5 < text.size() && text[i + 1] == 'u' && (text[i + 2] | 0x20) == 'd' && isHex(text[i + 3])
           && (text[i + 3] >= '8' || (text[i + 3] | 0x20) >= 'a') && isHex(text[i + 4]) && isHex(text[i + 5]);
}

// nestingDepth, and whether `text` escapes any half of a surrogate pair (paired or not).
int scan(std::string_view text, int limit, bool* surrogates)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                if (surrogates && !*surrogates && surrogateEscapeAt(text, i)) *surrogates = true;
                ++i; // the escaped character, a quote included, does not end the string
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > limit)
                    return limit + 1;
            }
            break;
        case ']':
        case '}':
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return deepest;
}

char16_t escapedUnit(std::string_view text, std::size_t i)
{
    char16_t unit = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        const char c = text[k];
        unit = char16_t(unit * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10));
    }
    return unit;
}

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

constexpr std::string_view kReplacement = "\\ufffd";
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";
// A half kept for StreamEvents inside the parsed text: U+FDD0 (a noncharacter, never text of
// its own) and U+F0000 plus the half's distance from D800. Only StreamEvents makes and reads it.
constexpr std::string_view kMarkLead = "\xEF\xB7\x90\xF3\xB0";
constexpr std::size_t kMarkBytes = 7;

std::string marked(char16_t unit)
{
    const unsigned n = unit - 0xD800u;
    std::string out(kMarkLead);
    out += char(0x80 | (n >> 6));
    out += char(0x80 | (n & 0x3F));
    return out;
}

// The half marked at `at` of `s`, or 0.
char16_t markAt(const std::string& s, std::size_t at)
{
    if (at + kMarkBytes > s.size() || s.compare(at, kMarkLead.size(), kMarkLead) != 0) return 0;
    const auto b5 = static_cast<unsigned char>(s[at + 5]);
    const auto b6 = static_cast<unsigned char>(s[at + 6]);
    if ((b5 & 0xE0) != 0x80 || (b6 & 0xC0) != 0x80) return 0;
    return char16_t(0xD800u + ((b5 & 0x1Fu) << 6) + (b6 & 0x3Fu));
}

std::string utf8(char32_t cp)
{
    std::string out;
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
    return out;
}

// `text` with every lone half of a surrogate pair escaped as U+FFFD, or, with `markEdges`, a
// high half that ends a string and a low half that starts one (both outside keys) marked for
// StreamEvents. False when there is no lone half.
bool mended(std::string_view text, bool markEdges, std::string* out, bool* marks)
{
    struct Half {
        std::size_t at;
        char16_t unit;
        bool edge;
    };
    std::vector<Half> halves;
    bool inString = false;
    std::size_t stringStart = 0;
    std::size_t firstOfString = 0;
    bool highWaits = false;
    Half high{};
    const auto loneHigh = [&](bool edge) {
        if (!highWaits) return;
        high.edge = edge;
        halves.push_back(high);
        highWaits = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!inString) {
            if (c == '"') {
                inString = true;
                stringStart = i + 1;
                firstOfString = halves.size();
            }
            continue;
        }
        if (c == '"') {
            loneHigh(high.at + 6 == i);
            std::size_t next = i + 1;
            while (next < text.size() && (text[next] == ' ' || text[next] == '\t' || text[next] == '\n' || text[next] == '\r')) ++next;
            // A key's halves are never joined with anything.
            if (next < text.size() && text[next] == ':')
                for (std::size_t k = firstOfString; k < halves.size(); ++k) halves[k].edge = false;
            inString = false;
            continue;
        }
        if (c != '\\') {
            loneHigh(false);
            continue;
        }
        if (!surrogateEscapeAt(text, i)) {
            loneHigh(false);
            ++i;
            continue;
        }
        const char16_t unit = escapedUnit(text, i);
        if (isHigh(unit)) {
            loneHigh(false);
            high = Half{i, unit, false};
            highWaits = true;
        } else if (highWaits && high.at + 6 == i) {
            highWaits = false; // a pair
        } else {
            loneHigh(false);
            halves.push_back(Half{i, unit, i == stringStart});
        }
        i += 5;
    }
    loneHigh(false);
    if (halves.empty()) return false;
    out->clear();
    out->reserve(text.size() + halves.size() * 2);
    std::size_t copied = 0;
    for (const Half& h : halves) {
        out->append(text.substr(copied, h.at - copied));
        if (markEdges && h.edge) {
            out->append(marked(h.unit));
            *marks = true;
        } else {
            out->append(kReplacement);
        }
        copied = h.at + 6;
    }
    out->append(text.substr(copied));
    return true;
}

} // namespace

int nestingDepth(std::string_view text, int limit) { return scan(text, limit, nullptr); }

namespace {

bool tooDeep(std::string_view text) { return scan(text, kMaxDepth, nullptr) > kMaxDepth; }

// Whether `text` nests too deeply; else `*input` is the text to parse: `text` itself, or
// `*mendedText` holding it with its lone halves of surrogate pairs mended.
bool tooDeepElseMended(std::string_view text, std::string_view* input, std::string* mendedText, bool markEdges = false,
                       bool* marks = nullptr)
{
    bool surrogates = false;
    if (scan(text, kMaxDepth, &surrogates) > kMaxDepth) return true;
    bool ignored = false;
    *input = surrogates && mended(text, markEdges, mendedText, marks ? marks : &ignored) ? std::string_view(*mendedText) : text;
    return false;
}

[[noreturn]] void throwTooDeep()
{
    throw Json::parse_error::create(
        101, std::size_t(0),
        "nesting deeper than " + std::to_string(kMaxDepth) + " levels of arrays and objects", nullptr);
}

} // namespace

Json parse(std::string_view text)
{
    if (tooDeep(text))
        throwTooDeep();
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::out_of_range& e) {
        // A number past a double's range ("1e999") is refused by the parser as out of range, an
        // error every caller of a parse failure would let through.
        throw Json::parse_error::create(101, std::size_t(0), e.what(), nullptr);
    }
}

Json parse(const QByteArray& text) { return parse(std::string_view(text.constData(), std::size_t(text.size()))); }

Json parse(const QString& text) { return parse(std::string_view(text.toStdString())); }

Json tryParse(std::string_view text, LoneHalves halves)
{
    std::string_view input = text;
    std::string mendedText;
    if (halves == LoneHalves::replace ? tooDeepElseMended(text, &input, &mendedText) : tooDeep(text))
        return Json(Json::value_t::discarded);
    return Json::parse(input.begin(), input.end(), nullptr, false);
}

Json tryParse(const QByteArray& text, LoneHalves halves)
{
    return tryParse(std::string_view(text.constData(), std::size_t(text.size())), halves);
}

Json tryParse(const QString& text, LoneHalves halves) { return tryParse(std::string_view(text.toStdString()), halves); }

namespace {
namespace dom = simdjson::dom;

Json built(dom::element v)
{
    switch (v.type()) {
    case dom::element_type::STRING: return Json(std::string(std::string_view(v.get_string())));
    case dom::element_type::BOOL: return Json(bool(v.get_bool()));
    case dom::element_type::NULL_VALUE: return Json();
    case dom::element_type::INT64: {
        const int64_t i = v.get_int64();
        // The ordered parser keeps every integer without a sign as unsigned.
        return i >= 0 ? Json(uint64_t(i)) : Json(i);
    }
    case dom::element_type::UINT64: return Json(uint64_t(v.get_uint64()));
    case dom::element_type::DOUBLE: return Json(double(v.get_double()));
    case dom::element_type::ARRAY: {
        Json out = Json::array();
        for (dom::element e : dom::array(v)) out.push_back(built(e));
        return out;
    }
    case dom::element_type::OBJECT: {
        Json out = Json::object();
        for (dom::key_value_pair kv : dom::object(v)) out[std::string(kv.key)] = built(kv.value);
        return out;
    }
    }
    return Json();
}
} // namespace

Json tryParseQuick(std::string_view text)
{
    const simdjson::padded_string padded(text);
    dom::parser parser;
    dom::element doc;
    if (!parser.allocate(std::max<size_t>(padded.size(), 1), kMaxDepth) && !parser.parse(padded).get(doc)) return built(doc);
    return tryParse(text);
}

Json StreamEvents::parse(std::string_view text)
{
    std::string_view input;
    std::string mendedText;
    bool marks = false;
    if (tooDeepElseMended(text, &input, &mendedText, true, &marks))
        return Json(Json::value_t::discarded);
    Json value = Json::parse(input.begin(), input.end(), nullptr, false);
    if (!value.is_discarded() && (marks || !held_.empty())) {
        std::string path;
        settle(value, path, marks);
    }
    return value;
}

Json StreamEvents::parse(const QByteArray& text) { return parse(std::string_view(text.constData(), std::size_t(text.size()))); }

Json StreamEvents::parse(const QString& text) { return parse(text.toUtf8()); }

void StreamEvents::settle(Json& value, std::string& path, bool marks)
{
    const std::size_t at = path.size();
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            path += '/';
            for (const char c : it.key()) path += c == '~' ? std::string("~0") : c == '/' ? std::string("~1") : std::string(1, c);
            settle(it.value(), path, marks);
            path.resize(at);
        }
        return;
    }
    if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            path += '/' + std::to_string(i);
            settle(value[i], path, marks);
            path.resize(at);
        }
        return;
    }
    if (!value.is_string()) return;
    std::string& s = value.get_ref<std::string&>();
    const char16_t first = marks ? markAt(s, 0) : 0;
    const auto held = held_.find(path);
    if (first && isLow(first)) {
        if (held != held_.end()) {
            const char32_t cp = 0x10000 + ((char32_t(held->second) - 0xD800) << 10) + (char32_t(first) - 0xDC00);
            s.replace(0, kMarkBytes, utf8(cp));
            held_.erase(held);
        } else {
            s.replace(0, kMarkBytes, kReplacementUtf8);
        }
    } else if (held != held_.end() && !s.empty()) {
        // An empty string between the two halves leaves the first one waiting.
        s.insert(0, kReplacementUtf8);
        held_.erase(held);
    }
    if (marks && s.size() >= kMarkBytes) {
        const char16_t last = markAt(s, s.size() - kMarkBytes);
        if (last && isHigh(last)) {
            s.resize(s.size() - kMarkBytes);
            held_[path] = last;
        }
    }
}

QString StreamEvents::finish()
{
    const QString rest(qsizetype(held_.size()), QChar(0xFFFD));
    held_.clear();
    return rest;
}

Json tryParseQuick(QByteArray&& text)
{
    auto padded = std::make_unique<simdjson::padded_string>(text.constData(), std::size_t(text.size()));
    text = QByteArray();
    {
        dom::parser parser;
        dom::element doc;
        if (!parser.allocate(std::max<size_t>(padded->size(), 1), kMaxDepth) && !parser.parse(*padded).get(doc)) {
            // The document holds its own copy of every string.
            padded.reset();
            return built(doc);
        }
    }
    return tryParse(std::string_view(padded->data(), padded->size()));
}

} // namespace JsonInput

#include "core/common/JsonInput.h"

#include <simdjson.h>

#include <algorithm>

namespace JsonInput {

int nestingDepth(std::string_view text, int limit)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i; // the escaped character, a quote included, does not end the string
            else if (c == '"')
                inString = false;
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

namespace {

bool tooDeep(std::string_view text) { return nestingDepth(text, kMaxDepth) > kMaxDepth; }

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

Json tryParse(std::string_view text)
{
    if (tooDeep(text))
        return Json(Json::value_t::discarded);
    return Json::parse(text.begin(), text.end(), nullptr, false);
}

Json tryParse(const QByteArray& text)
{
    return tryParse(std::string_view(text.constData(), std::size_t(text.size())));
}

Json tryParse(const QString& text) { return tryParse(std::string_view(text.toStdString())); }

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

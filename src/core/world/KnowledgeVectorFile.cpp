/*
 * Writes and reads the embedding file as JSON text without building a document tree. encode()
 * appends each chunk's text and numbers straight to one byte array. decode() drives a small
 * forward-only reader over the bytes and collects the numbers of all chunks in one flat matrix,
 * whose row length is set by the first chunk. Malformed input ends in an exception, so a caller
 * gets a whole result or none.
 */
#include "core/world/KnowledgeVectorFile.h"

#include "core/common/Json.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {
[[noreturn]] void bad(const char* why)
{
    throw KivelError(tx("The vector file cannot be read: ", "无法读取向量文件: ") + QString::fromLatin1(why));
}

// A cursor over bytes it does not own, so the buffer must outlive it. Each method starts at the
// cursor and leaves it just behind what it consumed.
class Reader {
public:
    Reader(const char* begin, const char* end) : p_(begin), end_(end) {}

    void ws()
    {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    // Skips whitespace but leaves the character itself, so the caller still has to consume it.
    bool peek(char c)
    {
        ws();
        return p_ < end_ && *p_ == c;
    }
    void expect(char c)
    {
        ws();
        if (p_ >= end_ || *p_ != c) bad("unexpected text");
        ++p_;
    }
    bool done()
    {
        ws();
        return p_ >= end_;
    }

    // A JSON string; the quote is next.
    std::string string()
    {
        expect('"');
        std::string out;
        // Start of the stretch not yet copied. Plain characters only move the cursor; the stretch
        // is appended in one go at an escape or the closing quote, and restarts behind each
        // escape.
        const char* run = p_;
        while (true) {
            if (p_ >= end_) bad("unterminated string");
            const char c = *p_;
            if (c == '"') {
                out.append(run, size_t(p_ - run));
                ++p_;
                return out;
            }
            if (c != '\\') {
                ++p_;
                continue;
            }
            out.append(run, size_t(p_ - run));
            if (++p_ >= end_) bad("unterminated string");
            switch (*p_++) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp = hex4();
                if (cp >= 0xD800 && cp < 0xDC00 && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
                    p_ += 2;
                    const unsigned low = hex4();
                    if (low >= 0xDC00 && low < 0xE000) cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    else cp = 0xFFFD;
                } else if (cp >= 0xD800 && cp < 0xE000) {
                    // Half a pair on its own has no valid UTF-8 form, so the replacement character
                    // takes its place.
                    cp = 0xFFFD;
                }
                utf8(out, cp);
                break;
            }
            default: bad("bad escape");
            }
            run = p_;
        }
    }

    // Appends to the given vector without clearing it, which lets decode() gather all chunks in
    // one matrix.
    void numbers(std::vector<float>& into)
    {
        expect('[');
        if (peek(']')) {
            ++p_;
            return;
        }
        while (true) {
            ws();
            float v = 0;
            const auto r = std::from_chars(p_, end_, v);
            if (r.ec == std::errc::result_out_of_range) {
                // Beyond float's range (or below its smallest): what a cast of the double gives.
                double d = 0;
                // The cursor has not moved, so the same text is parsed again as a double. 1e-50 is
                // too small for a float but fits a double, and the cast then gives 0.
                const auto rd = std::from_chars(p_, end_, d);
                if (rd.ec != std::errc()) bad("a vector holds a non-number");
                v = float(d);
                p_ = rd.ptr;
            } else if (r.ec != std::errc()) {
                bad("a vector holds a non-number");
            } else {
                p_ = r.ptr;
            }
            into.push_back(v);
            ws();
            if (p_ < end_ && *p_ == ',') {
                ++p_;
                continue;
            }
            expect(']');
            return;
        }
    }

    // Any JSON value, skipped.
    void skip()
    {
        ws();
        if (p_ >= end_) bad("unexpected end");
        if (*p_ == '"') {
            string();
            return;
        }
        if (*p_ == '{' || *p_ == '[') {
            // Braces and brackets share one counter, and strings are read as strings so that a
            // bracket inside them does not count. In {"a":[1,"]"]} the depth goes 1, 2, 1, 0 and
            // the value ends at the last brace.
            int depth = 0;
            while (p_ < end_) {
                const char c = *p_;
                if (c == '"') {
                    string();
                    continue;
                }
                ++p_;
                if (c == '{' || c == '[') ++depth;
                else if ((c == '}' || c == ']') && --depth == 0) return;
            }
            bad("unexpected end");
        }
        while (p_ < end_ && *p_ != ',' && *p_ != '}' && *p_ != ']' && *p_ != ' ' && *p_ != '\n' && *p_ != '\r' && *p_ != '\t') ++p_;
    }

private:
    unsigned hex4()
    {
        if (end_ - p_ < 4) bad("bad escape");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *p_++;
            v <<= 4;
            if (c >= '0' && c <= '9') v |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f') v |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= unsigned(c - 'A' + 10);
            else bad("bad escape");
        }
        return v;
    }
    // Expects no surrogates; string() has replaced them by then. U+00E9 takes the two-byte form:
    // 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
    static void utf8(std::string& out, unsigned cp)
    {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    const char* p_;
    const char* end_;
};
}

QByteArray KnowledgeVectorFile::encode(const QStringList& contents, const std::vector<std::vector<float>>& vectors)
{
    QByteArray out;
    size_t numbers = 0;
    for (const auto& v : vectors) numbers += v.size();
    // Only an estimate to save reallocations; the array still grows if it falls short. Two chunks
    // of 3 numbers reserve 6 * 12 + 2 * 64 + 2 = 202 bytes.
    out.reserve(qsizetype(numbers * 12 + size_t(contents.size()) * 64 + 2));
    out += '[';
    char buf[32];
    for (qsizetype i = 0; i < contents.size(); ++i) {
        if (i) out += ',';
        out += "{\"content\":";
        // By default dump() throws on invalid UTF-8; the replace handler puts in the replacement
        // character, so one broken chunk does not stop the file.
        const std::string text = Json(ss(contents[i])).dump(-1, ' ', false, Json::error_handler_t::replace);
        out.append(text.data(), qsizetype(text.size()));
        out += ",\"embeddings\":[";
        const std::vector<float>& v = vectors[size_t(i)];
        for (size_t k = 0; k < v.size(); ++k) {
            if (k) out += ',';
            // JSON has no text for NaN or infinity, so such a value is stored as 0.
            const float x = std::isfinite(v[k]) ? v[k] : 0.0f;
            // Gives the shortest text that reads back as the same float. The text is not
            // null-terminated, hence the length taken from the returned pointer.
            const auto r = std::to_chars(buf, buf + sizeof buf, x);
            out.append(buf, qsizetype(r.ptr - buf));
        }
        out += "]}";
    }
    out += ']';
    return out;
}

KnowledgeVectorFile::Decoded KnowledgeVectorFile::decode(const QByteArray& text)
{
    Decoded d;
    Reader r(text.constData(), text.constData() + text.size());
    r.expect('[');
    if (r.peek(']')) {
        r.expect(']');
        if (!r.done()) bad("text after the list");
        return d;
    }
    bool first = true;
    while (true) {
        r.expect('{');
        std::string content;
        bool hasVector = false;
        // Marks where this chunk's numbers begin; its dimension is the growth since then. If the
        // matrix goes from 3 to 6 numbers, the chunk has 3.
        const size_t start = d.matrix.size();
        if (!r.peek('}')) {
            while (true) {
                const std::string key = r.string();
                r.expect(':');
                if (key == "content" && r.peek('"')) {
                    content = r.string();
                } else if (key == "embeddings" && !hasVector) {
                    r.numbers(d.matrix);
                    hasVector = true;
                } else {
                    r.skip();
                }
                if (r.peek(',')) {
                    r.expect(',');
                    continue;
                }
                break;
            }
        }
        r.expect('}');
        // Only a missing key is refused here; an empty array counts as a vector of length 0.
        if (!hasVector) bad("a chunk has no vector");
        const int dims = int(d.matrix.size() - start);
        if (first) {
            d.dims = dims;
            d.matrix.reserve(size_t(text.size() / 10)); // about one number per ten bytes
            first = false;
        } else if (dims != d.dims) {
            throw KivelError(tx("Vector length mismatch: ", "向量长度不匹配: ") + QString::number(d.dims) + QStringLiteral(" vs ") + QString::number(dims));
        }
        d.contents.push_back(QString::fromUtf8(content.data(), qsizetype(content.size())));
        if (r.peek(',')) {
            r.expect(',');
            continue;
        }
        r.expect(']');
        break;
    }
    if (!r.done()) bad("text after the list");
    return d;
}

double KnowledgeVectorFile::shortest(float value)
{
    // A plain cast would keep the float's binary value, and its rounding error would show in the
    // double's digits. Printing and reading back turns 0.1f into "0.1" and then into the double
    // nearest 0.1.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    double d = 0;
    std::from_chars(buf, r.ptr, d);
    return d;
}

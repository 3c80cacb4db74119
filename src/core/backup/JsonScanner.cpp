/*
 * Checks in one forward pass that a byte source holds exactly one JSON value, reporting keys,
 * values and container bounds to a handler. Impl turns the source into single bytes through a
 * refillable buffer and reads one token at a time; scan drives it and tracks nesting on an
 * explicit stack, not by recursion. Broken text and a handler's refusal are thrown as two private
 * exception types, which scan turns into a false result with its flags. Errors thrown by the
 * source pass through to the caller. The input is never rewound, so a scanner serves one pass over
 * its source.
 */
#include "core/backup/JsonScanner.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QFile>
#include <charconv>
#include <cstring>
#include <vector>

FileSource::FileSource(const QString& path) : file_(std::make_unique<QFile>(path)), path_(path)
{
    // Throwing here means that a FileSource that exists has an open file.
    if (!file_->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) throw KivelError(path + QStringLiteral(": ") + file_->errorString());
}

FileSource::~FileSource() = default;

qint64 FileSource::read(char* into, qint64 max)
{
    const qint64 n = file_->read(into, max);
    // A negative count is a read error and must not reach the scanner, which would take it for the
    // end of the text.
    if (n < 0) throw KivelError(path_ + QStringLiteral(": ") + file_->errorString());
    return n;
}

qint64 FileSource::size() const { return file_->size(); }

bool JsonScanner::Handler::open(bool, qint64, int) { return true; }
bool JsonScanner::Handler::close(bool, qint64, int, qint64) { return true; }
bool JsonScanner::Handler::key(const Scalar&, int) { return true; }
bool JsonScanner::Handler::value(const Scalar&, int) { return true; }
// By default strings and numbers are checked and measured, but their text is not kept.
bool JsonScanner::Handler::keepText(int) { return false; }

namespace {
// The text is not JSON: where and why.
struct NotJson {
    QString why;
};
// The handler asked to stop.
struct Stopped {};

constexpr qint64 kBufferBytes = 256 * 1024;
// Significant digits kept to tell whether a long number still fits a double.
constexpr size_t kSignificantDigits = 40;

bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
// Gives -1 for anything but a hex digit, including the -1 that get returns at the end of the
// input.
int hexValue(int c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

struct JsonScanner::Impl {
    ByteSource& source;
    int maxDepth;
    std::vector<char> buffer = std::vector<char>(size_t(kBufferBytes));
    // Unsigned, so bytes from 0x80 up stay positive and cannot be confused with the -1 that marks
    // the end.
    const unsigned char* at = nullptr;  // next byte
    const unsigned char* end = nullptr; // end of what the buffer holds
    qint64 base = 0;                    // input offset of buffer[0]
    bool exhausted = false;

    Impl(ByteSource& s, int depth) : source(s), maxDepth(depth)
    {
        // An empty range makes the first peek or get read from the source.
        at = end = reinterpret_cast<const unsigned char*>(buffer.data());
    }

    // Stays correct across refills because fill moves `base` on by the length of the chunk it
    // replaces.
    qint64 offset() const { return base + qint64(at - reinterpret_cast<const unsigned char*>(buffer.data())); }

    // Ensures at least one unread byte, or returns false at the end. It refills once the buffer is
    // used up, overwriting it, so pointers into the old contents must not be used afterwards. If
    // the first read gave 262144 bytes, the next refill sets base to 262144 and `at` back to the
    // start.
    bool fill()
    {
        if (at < end) return true;
        if (exhausted) return false;
        base += qint64(end - reinterpret_cast<const unsigned char*>(buffer.data()));
        qint64 n = 0;
        while (n == 0) {
            n = source.read(buffer.data(), qint64(buffer.size()));
            if (n <= 0) {
                // Remembered so that the source is not read again after its end. With `at` reset
                // to the buffer's start, offset() still gives the total length.
                exhausted = true;
                at = end = reinterpret_cast<const unsigned char*>(buffer.data());
                return false;
            }
        }
        at = reinterpret_cast<const unsigned char*>(buffer.data());
        end = at + n;
        return true;
    }
    // The next byte without taking it; -1 at the end.
    int peek() { return fill() ? *at : -1; }
    // At the end it returns -1 without moving, so repeated calls are harmless.
    int get() { return fill() ? *at++ : -1; }

    // The offset is that of the next unread byte: a byte refused after peek is at it, one already
    // taken lies just before it.
    [[noreturn]] void fail(const QString& what) const
    {
        throw NotJson{tx("byte %1: %2", "第 %1 字节：%2").arg(offset()).arg(what)};
    }
    [[noreturn]] void endsEarly() const { fail(tx("the text ends early", "文本提前结束")); }

    void skipBlanks()
    {
        // Loops because a run of blanks may continue in the next chunk.
        for (;;) {
            if (!fill()) return;
            while (at < end && isBlank(*at)) ++at;
            if (at < end) return;
        }
    }

    // Does not look at what follows the word: in "truex" the word passes, and scan then refuses
    // the x.
    void literal(const char* word, Scalar& out)
    {
        out.begin = offset();
        for (const char* w = word; *w; ++w)
            if (get() != quint8(*w)) fail(tx("an unknown word", "未知的词"));
        out.end = offset();
        out.kind = word[0] == 'n' ? Kind::Null : Kind::Boolean;
        out.text = word;
        out.kept = true;
        out.length = qint64(std::strlen(word));
    }

    // A string from its opening quote; its decoded text goes into `out.text` while `keep`
    // holds and it stays within kKeptText.
    void string(Scalar& out, bool keep)
    {
        out.kind = Kind::String;
        out.begin = offset();
        // The same Scalar is reused for token after token, so the previous text and length must be
        // cleared.
        out.text.clear();
        out.length = 0;
        get(); // the quote
        // Counts decoded bytes even when the text is not kept. A string of 65536 bytes is kept;
        // one more byte drops the text, and the swap releases its memory, which clear() need not
        // do.
        auto append = [&](const char* p, size_t n) {
            out.length += qint64(n);
            if (!keep) return;
            if (out.length > kKeptText) {
                keep = false;
                std::string().swap(out.text);
                return;
            }
            out.text.append(p, n);
        };
        for (;;) {
            if (!fill()) endsEarly();
            // The plain run: no quote, escape, control or multi-byte character.
            const unsigned char* run = at;
            while (at < end && *at >= 0x20 && *at < 0x80 && *at != '"' && *at != '\\') ++at;
            if (at > run) append(reinterpret_cast<const char*>(run), size_t(at - run));
            // The run reached the end of the chunk, not of the string. It was appended above
            // because the refill overwrites it.
            if (at == end) continue;
            const int c = *at++;
            if (c == '"') break;
            if (c < 0x20) fail(tx("a control character in a string", "字符串中有控制字符"));
            if (c == '\\') {
                escape(append);
                continue;
            }
            multiByte(c, append);
        }
        out.end = offset();
        // `keep` turns false when the limit is passed, so `kept` tells whether `text` is complete.
        out.kept = keep;
    }

    template <class Append>
    void escape(Append& append)
    {
        const int e = get();
        char one = 0;
        switch (e) {
        case '"': one = '"'; break;
        case '\\': one = '\\'; break;
        case '/': one = '/'; break;
        case 'b': one = '\b'; break;
        case 'f': one = '\f'; break;
        case 'n': one = '\n'; break;
        case 'r': one = '\r'; break;
        case 't': one = '\t'; break;
        case 'u': {
            quint32 cp = hex4();
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                // The order matters: the backslash must be taken before the u. A high surrogate is
                // accepted just when a low one follows directly.
                if (get() != '\\' || get() != 'u') fail(tx("a lone surrogate", "孤立的代理项"));
                const quint32 low = hex4();
                if (low < 0xDC00 || low > 0xDFFF) fail(tx("a lone surrogate", "孤立的代理项"));
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                fail(tx("a lone surrogate", "孤立的代理项"));
            }
            char u[4];
            size_t n = 0;
            if (cp < 0x80) u[n++] = char(cp);
            else if (cp < 0x800) {
                u[n++] = char(0xC0 | (cp >> 6));
                u[n++] = char(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                u[n++] = char(0xE0 | (cp >> 12));
                u[n++] = char(0x80 | ((cp >> 6) & 0x3F));
                u[n++] = char(0x80 | (cp & 0x3F));
            } else {
                u[n++] = char(0xF0 | (cp >> 18));
                u[n++] = char(0x80 | ((cp >> 12) & 0x3F));
                u[n++] = char(0x80 | ((cp >> 6) & 0x3F));
                u[n++] = char(0x80 | (cp & 0x3F));
            }
            append(u, n);
            return;
        }
        default:
            // Also reached when the input ends right after the backslash, as `e` is then -1.
            fail(tx("an unknown escape", "未知的转义"));
        }
        append(&one, 1);
    }

    quint32 hex4()
    {
        quint32 v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hexValue(get());
            if (h < 0) fail(tx("a broken \\u escape", "损坏的 \\u 转义"));
            v = (v << 4) | quint32(h);
        }
        return v;
    }

    // The rest of a multi-byte UTF-8 sequence whose lead byte is `lead`, held to the ranges of
    // well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
    template <class Append>
    void multiByte(int lead, Append& append)
    {
        // lo and hi narrow the second byte alone, which is where overlong forms, surrogates and
        // values past U+10FFFF show. E0 80 is refused because 80 is below A0, and F4 90 because 90
        // is above 8F.
        int count = 0, lo = 0x80, hi = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) count = 1;
        else if (lead == 0xE0) count = 2, lo = 0xA0;
        else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) count = 2;
        else if (lead == 0xED) count = 2, hi = 0x9F;
        else if (lead == 0xF0) count = 3, lo = 0x90;
        else if (lead >= 0xF1 && lead <= 0xF3) count = 3;
        else if (lead == 0xF4) count = 3, hi = 0x8F;
        else fail(tx("invalid UTF-8", "无效的 UTF-8"));
        char seq[4] = {char(lead)};
        for (int i = 1; i <= count; ++i) {
            // Reading through get lets a sequence span two chunks. At the end of the input -1 is
            // below lo, so a truncated sequence is refused too.
            const int c = get();
            if (c < lo || c > hi) fail(tx("invalid UTF-8", "无效的 UTF-8"));
            seq[i] = char(c);
            // Later bytes have the full continuation range again.
            lo = 0x80;
            hi = 0xBF;
        }
        append(seq, size_t(count + 1));
    }

    // A number as the grammar writes it; one the parser would take as infinite is refused.
    void number(Scalar& out, bool keep)
    {
        out.kind = Kind::Number;
        out.begin = offset();
        out.text.clear();
        out.length = 0;
        std::string significant; // the first significant digits
        qint64 intDigits = 0;    // significant digits before the point
        qint64 zerosAfterPoint = 0;
        bool nonzero = false;
        // Takes one character and applies the same kKeptText limit as for strings; `length` goes
        // on counting after the text is dropped.
        auto take = [&]() {
            const int c = get();
            ++out.length;
            if (keep) {
                if (out.length > kKeptText) {
                    keep = false;
                    std::string().swap(out.text);
                } else {
                    out.text.push_back(char(c));
                }
            }
            return c;
        };
        // Skips leading zeros but counts those after the point, as they lower the power of ten.
        // 0.0012 gives zerosAfterPoint 2 and significant "12".
        auto digit = [&](int c, bool afterPoint) {
            if (c != '0') nonzero = true;
            if (!nonzero) {
                if (afterPoint) ++zerosAfterPoint;
                return;
            }
            if (!afterPoint) ++intDigits;
            if (significant.size() < kSignificantDigits) significant.push_back(char(c));
        };
        bool negative = false;
        if (peek() == '-') {
            take();
            negative = true;
        }
        int c = peek();
        if (!isDigit(c)) fail(tx("a number without digits", "没有数字的数值"));
        // A leading zero stands alone. In "012" the number ends after 0, and scan then refuses the
        // 1.
        if (c == '0') {
            take();
        } else {
            while (isDigit(peek())) digit(take(), false);
        }
        if (peek() == '.') {
            take();
            if (!isDigit(peek())) fail(tx("a number without digits after its point", "小数点后没有数字"));
            while (isDigit(peek())) digit(take(), true);
        }
        qint64 exponent = 0;
        c = peek();
        if (c == 'e' || c == 'E') {
            take();
            bool minus = false;
            if (peek() == '+' || peek() == '-') minus = take() == '-';
            if (!isDigit(peek())) fail(tx("a number without digits in its exponent", "指数中没有数字"));
            while (isDigit(peek())) {
                const int d = take() - '0';
                // Stops growing once it reaches 1000000000, so an exponent of any length cannot
                // overflow qint64; the remaining digits are still consumed.
                if (exponent < 1000000000) exponent = exponent * 10 + d;
            }
            if (minus) exponent = -exponent;
        }
        out.end = offset();
        out.kept = keep;
        // Zero cannot overflow, whatever its exponent: 0e999 is accepted.
        if (!nonzero) return;
        // The power of ten of the first significant digit decides, but at the edge.
        const qint64 power = (intDigits > 0 ? intDigits - 1 : -(zerosAfterPoint + 1)) + exponent;
        // The largest double is about 1.8e308, so anything below the power 308 fits and anything
        // above it does not.
        if (power < 308) return;
        bool overflow = power > 308;
        if (!overflow) {
            // At exactly 308 the digits decide, so the value is rewritten with one digit before
            // the point and parsed. 18e307 becomes 1.8e308, which is out of range, while 15e307
            // becomes 1.5e308 and passes.
            std::string normal = (negative ? "-" : "") + significant.substr(0, 1) + "." + significant.substr(1) + "e308";
            double v = 0;
            const auto r = std::from_chars(normal.data(), normal.data() + normal.size(), v);
            overflow = r.ec == std::errc::result_out_of_range;
        }
        if (overflow) fail(tx("a number too large", "数值过大"));
    }
};

// The source is held by reference and must outlive the scanner.
JsonScanner::JsonScanner(ByteSource& source, int maxDepth) : d_(std::make_unique<Impl>(source, maxDepth)) {}

JsonScanner::~JsonScanner() = default;

bool JsonScanner::scan(Handler& h)
{
    // Resets the results but not the reading position.
    error_.clear();
    stopped_ = tooDeep_ = false;
    Impl& s = *d_;
    // One open container; `count` is the number of its values completed so far.
    struct Level {
        bool object;
        qint64 count;
    };
    std::vector<Level> stack;
    // Passed to the handler by reference and overwritten by the next token, so a handler must copy
    // what it wants to keep.
    Scalar scalar;
    auto ask = [](bool go) {
        if (!go) throw Stopped{};
    };
    try {
        // A byte order mark, as the parser skips it.
        if (s.peek() == 0xEF) {
            s.get();
            if (s.get() != 0xBB || s.get() != 0xBF) s.fail(tx("a broken byte order mark", "损坏的字节顺序标记"));
        }
        s.skipBlanks();
        for (;;) {
            // A value.
            const int depth = int(stack.size());
            const int c = s.peek();
            bool container = false;
            switch (c) {
            case '{':
            case '[': {
                const bool object = c == '{';
                // With maxDepth 1, "[1]" passes and "[[" is refused at the second bracket. The
                // flag lets callers tell this from malformed text.
                if (depth + 1 > s.maxDepth) {
                    tooDeep_ = true;
                    s.fail(tx("nesting deeper than %1 levels", "嵌套超过 %1 层").arg(s.maxDepth));
                }
                // open is reported before the bracket is taken and close after it, so the two
                // offsets enclose the container's whole text.
                ask(h.open(object, s.offset(), depth));
                s.get();
                stack.push_back({object, 0});
                container = true;
                s.skipBlanks();
                // An empty container is complete at once. Clearing `container` sends it to the
                // loop below, where it counts as a value of its parent.
                if (s.peek() == (object ? '}' : ']')) {
                    s.get();
                    stack.pop_back();
                    ask(h.close(object, s.offset(), depth, 0));
                    container = false;
                } else if (object) {
                    if (s.peek() != '"') s.fail(tx("a key expected", "此处应为键"));
                    s.string(scalar, true);
                    // A key is reported at the depth its value will have, which is the stack size
                    // after the push.
                    ask(h.key(scalar, depth + 1));
                    s.skipBlanks();
                    if (s.get() != ':') s.fail(tx("a colon expected", "此处应为冒号"));
                    s.skipBlanks();
                }
                break;
            }
            case '"':
                // The handler is asked before the string is read, because the text cannot be
                // recovered afterwards.
                s.string(scalar, h.keepText(depth));
                ask(h.value(scalar, depth));
                break;
            case 't':
                s.literal("true", scalar);
                ask(h.value(scalar, depth));
                break;
            case 'f':
                s.literal("false", scalar);
                ask(h.value(scalar, depth));
                break;
            case 'n':
                s.literal("null", scalar);
                ask(h.value(scalar, depth));
                break;
            case -1:
                s.endsEarly();
            default:
                if (c == '-' || isDigit(c)) {
                    s.number(scalar, h.keepText(depth));
                    ask(h.value(scalar, depth));
                } else {
                    s.fail(tx("an unexpected character", "意外的字符"));
                }
            }
            if (container) continue; // its first value comes next
            // After a value: the next one of its container, or the container's end.
            for (;;) {
                // The top value is complete: blanks may follow, but nothing else.
                if (stack.empty()) {
                    s.skipBlanks();
                    if (s.peek() != -1) s.fail(tx("more text after the value", "值之后还有文本"));
                    return true;
                }
                Level& top = stack.back();
                // Counts the value just finished, so [1,2] closes with a count of 2.
                ++top.count;
                s.skipBlanks();
                const int next = s.get();
                // A comma requires another item. For an array the outer loop then refuses the
                // bracket in "[1,]", and for an object the key test refuses "}".
                if (next == ',') {
                    s.skipBlanks();
                    if (top.object) {
                        if (s.peek() != '"') s.fail(tx("a key expected", "此处应为键"));
                        s.string(scalar, true);
                        ask(h.key(scalar, int(stack.size())));
                        s.skipBlanks();
                        if (s.get() != ':') s.fail(tx("a colon expected", "此处应为冒号"));
                        s.skipBlanks();
                    }
                    break;
                }
                if (next == (top.object ? '}' : ']')) {
                    // Copied because pop_back ends the life of the level `top` refers to.
                    const Level done = top;
                    stack.pop_back();
                    ask(h.close(done.object, s.offset(), int(stack.size()), done.count));
                    // The closed container is itself a value of its parent, so the loop runs again
                    // one level up.
                    continue;
                }
                if (next == -1) s.endsEarly();
                s.fail(tx("a comma or the end of the container expected", "此处应为逗号或容器结尾"));
            }
        }
    } catch (const NotJson& e) {
        error_ = e.why;
        return false;
    } catch (const Stopped&) {
        // error_ stays empty here, so stopped() is what tells a handler's stop from broken text.
        stopped_ = true;
        return false;
    }
}

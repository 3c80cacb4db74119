/*
 * Builds text piece by piece: make() draws a kind of piece by weight, calls its generator and
 * stops once enough UTF-8 bytes are gathered. The generators all draw from the one Rng handed on
 * by reference, so each draw shifts the ones after it. Adding, dropping or reordering a draw, or
 * changing the length of a table, therefore changes the text a given seed yields, and figures
 * taken on the earlier text no longer compare.
 */
#pragma once
#include <QString>
#include <QStringList>

#include <cstdint>
#include <iterator>

// A reproducible mixed text for token counting: English prose with contractions, numbers and
// quotes; Chinese prose; source code with indentation, blank lines and CRLF line ends; other
// scripts; emoji with skin tones, ZWJ families, keycaps and flag sequences. The same seed and
// size give the same text, so two counters can be compared on exactly the same input.
namespace TokenCorpus {

// A 32-bit xorshift generator. The state must not be 0: shifts and XORs of 0 give 0, so each draw
// would then be 0. Unsigned 32-bit arithmetic wraps the same way on every platform, which keeps
// the sequence portable.
struct Rng {
    std::uint32_t s;
    std::uint32_t next()
    {
        // From s = 1 the three steps give 8193, 8193 (the right shift yields 0) and 270369, the
        // first number returned.
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // Gives 0 to n - 1; n must not be 0, as the remainder would be undefined.
    std::uint32_t below(std::uint32_t n) { return next() % n; }
};

inline QString englishParagraph(Rng& r)
{
    static const char* const words[] = {
        "the", "a", "of", "and", "to", "in", "is", "you", "that", "it", "he", "was", "for", "on", "are", "as",
        "with", "his", "they", "I", "at", "be", "this", "have", "from", "or", "one", "had", "by", "word", "but",
        "not", "what", "all", "were", "we", "when", "your", "can", "said", "there", "use", "an", "each", "which",
        "she", "do", "how", "their", "if", "will", "up", "other", "about", "out", "many", "then", "them", "these",
        "so", "some", "her", "would", "make", "like", "him", "into", "time", "has", "look", "two", "more", "write",
        "go", "see", "number", "no", "way", "could", "people", "my", "than", "first", "water", "been", "call",
        "who", "oil", "its", "now", "find", "long", "down", "day", "did", "get", "come", "made", "may", "part",
        "character", "conversation", "remember", "quietly", "lantern", "harbour", "midnight", "whispered",
        "don't", "it's", "we'll", "they've", "I'm", "you're", "she'd", "HE'S", "THEY'RE", "o'clock", "rock'n'roll",
        "well-known", "e-mail", "co-operate", "naïve", "café", "résumé", "Zürich", "São", "Paulo", "façade"};
    static const char* const ends[] = {".", ".", ".", "!", "?", "...", ";", ":", " —", "?!"};
    QString p;
    // below(5) gives 0 to 4, so a paragraph has 2 to 6 sentences; by the same reckoning a sentence
    // has 5 to 18 words.
    const int sentences = 2 + int(r.below(5));
    for (int s = 0; s < sentences; ++s) {
        const int n = 5 + int(r.below(14));
        for (int w = 0; w < n; ++w) {
            QString word = QString::fromUtf8(words[r.below(std::size(words))]);
            // Needs a non-empty word, which holds as long as the table has no empty entry.
            if (w == 0) word[0] = word[0].toUpper();
            if (r.below(25) == 0) word = QStringLiteral("\"") + word + QStringLiteral("\"");
            // Replaces the word together with any capital or quotes it was given, so this has to
            // stay after those steps and before the comma, which may follow a number too.
            if (r.below(30) == 0) word = QString::number(r.below(100000));
            if (r.below(40) == 0) word += QStringLiteral(",");
            // The space goes before each word but the first, so the end mark touches the last
            // word.
            if (w) p += QLatin1Char(' ');
            p += word;
        }
        p += QString::fromUtf8(ends[r.below(std::size(ends))]);
        p += QLatin1Char(' ');
    }
    p += r.below(4) == 0 ? QStringLiteral("\n\n") : QStringLiteral("\n");
    return p;
}

inline QString chineseParagraph(Rng& r)
{
    // Indexed by UTF-16 unit below, which is right only while each character takes one unit. A
    // character beyond U+FFFF would be drawn as half a surrogate pair.
    static const QString chars = QString::fromUtf8(
        "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面"
        "而方后多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性"
        "好应开它合还因由其些然前外天政四日那社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第"
        "向道命此变条只没结解问意建月公无系军很情者最立代想已通并提直题党程展五果料象员革位入常文总次品式活设及管"
        "特件长求老头基资边流路级少图山统接知较将组见计别她手角期根论运农指几九区强放决西被干做必战先回则任取据处"
        "角色扮演对话需要理解上下文和人物性格这样回复才会自然流畅记忆北京天安门今天气很公园散步吧晚饭");
    static const char* const punct[] = {"，", "，", "。", "！", "？", "、", "；", "：", "……", "——"};
    QString p;
    const int clauses = 3 + int(r.below(8));
    for (int c = 0; c < clauses; ++c) {
        if (r.below(12) == 0) p += QStringLiteral("“");
        const int n = 4 + int(r.below(16));
        for (int i = 0; i < n; ++i) p += chars[qsizetype(r.below(std::uint32_t(chars.size())))];
        if (r.below(15) == 0) p += QString::number(r.below(2030));
        if (r.below(20) == 0) p += QStringLiteral("AI");
        p += QString::fromUtf8(punct[r.below(std::size(punct))]);
        if (p.endsWith(QStringLiteral("“"))) p += QStringLiteral("”");
    }
    p += QLatin1Char('\n');
    return p;
}

inline QString codeSnippet(Rng& r)
{
    // Adjacent literals without a comma join into one entry, as in the C++ and fetch snippets; a
    // forgotten comma would silently merge two snippets.
    static const char* const snippets[] = {
        "def count(items):\n    total = 0\n    for item in items:\n        total += len(item)  # bytes\n    return total\n\n\n",
        "for (int i = 0; i < n; ++i) {\n\tsum += values[i] * 3.14159;\n}\nreturn {\"ok\": true, \"n\": 42};\n",
        "#include <vector>\n\nstd::vector<int> squares(int n) {\n    std::vector<int> out;\n    out.reserve(n);\n"
        "    for (int i = 0; i < n; ++i) out.push_back(i * i);\n    return out;\n}\n",
        "const fetchJson = async (url) => {\r\n  const res = await fetch(url, { headers: { 'Accept': 'application/json' } });\r\n"
        "  if (!res.ok) throw new Error(`HTTP ${res.status}`);\r\n  return res.json();\r\n};\r\n",
        "{\n  \"name\": \"Kivel\",\n  \"version\": \"1.0.0\",\n  \"tags\": [\"chat\", \"roles\"],\n  \"ratio\": 0.75\n}\n",
        "SELECT id, chat_id, content FROM messages WHERE chat_id = ? AND is_deleted = 0 ORDER BY timestamp DESC LIMIT 100;\n",
        "    if x != nil && len(x.Items) > 0 {\n        return x.Items[0], nil\n    }\n\n    return nil, errors.New(\"empty\")\n",
        "<div class=\"card\"><span>&nbsp;Hello&amp;bye</span></div>\n<!-- comment -->\n",
        "https://example.com/api/v1/chat?model=gpt-4o-mini&stream=true#section-2 \t\t\n",
    };
    return QString::fromUtf8(snippets[r.below(std::size(snippets))]);
}

inline QString emojiLine(Rng& r)
{
    static const char* const bits[] = {
        "😀", "😃", "😄", "😂", "🥲", "❤️", "✨", "🎉", "👍", "👍🏽", "👋🏿", "👨‍👩‍👧‍👦", "🧑‍💻", "👩🏻‍🚀", "🏳️‍🌈", "🏴‍☠️",
        "🇨🇳", "🇺🇸", "🇯🇵", "🇩🇪", "🇫🇷", "1️⃣", "#️⃣", "©️", "™", "☀️", "🌧", "🐱", "🐉", "🍜"};
    QString p;
    const int n = 2 + int(r.below(10));
    for (int i = 0; i < n; ++i) {
        p += QString::fromUtf8(bits[r.below(std::size(bits))]);
        // Drawn once and then compared, so each separator has a chance of one in six. The values 4
        // and 5 add nothing, leaving two emoji directly side by side.
        const std::uint32_t gap = r.below(6);
        if (gap == 0) p += QStringLiteral(" ");
        else if (gap == 1) p += QStringLiteral("  ");
        else if (gap == 2) p += QStringLiteral(" yes ");
        else if (gap == 3) p += QStringLiteral("好的");
    }
    p += QLatin1Char('\n');
    return p;
}

inline QString otherScripts(Rng& r)
{
    static const char* const lines[] = {
        "Привет, мир! Как дела? Всё хорошо, спасибо.\n", "こんにちは、世界。カタカナとひらがなを混ぜます。\n",
        "안녕하세요 반갑습니다. 오늘 날씨가 좋네요.\n", "مرحبا بالعالم، كيف حالك؟\n", "Γειά σου Κόσμε! ½ ² ³ Ⅻ ١٢٣\n",
        "e\u0301cole n\u0303o a\u00a0b\u3000c\u2028d\n"};
    return QString::fromUtf8(lines[r.below(std::size(lines))]);
}

// About `utf8Bytes` bytes of UTF-8: roughly 45% English, 25% Chinese, 18% code, 7% emoji, 5%
// other scripts, by pieces.
inline QString make(qsizetype utf8Bytes, std::uint32_t seed = 20261226u)
{
    // Seed 0 would lock the generator at 0, so it becomes 1 and gives the same text as seed 1.
    Rng r{seed ? seed : 1u};
    QString text;
    // Counts UTF-16 units, of which a text never has more than UTF-8 bytes, so at most the last
    // piece can outgrow the reservation.
    text.reserve(utf8Bytes);
    qsizetype size = 0;
    // Pieces are added whole, so the text may overshoot by part of the last one but never ends
    // inside a character. A size of 0 or less gives an empty text.
    while (size < utf8Bytes) {
        // One draw decides among all five bands. With seed 1 it is 270369 % 100 = 69, which is not
        // below 45 but is below 70: a Chinese paragraph.
        const std::uint32_t pick = r.below(100);
        QString part;
        if (pick < 45) part = englishParagraph(r);
        else if (pick < 70) part = chineseParagraph(r);
        else if (pick < 88) part = codeSnippet(r);
        else if (pick < 95) part = emojiLine(r);
        else part = otherScripts(r);
        // Measured in UTF-8, since part.size() counts UTF-16 units: a Chinese character is one
        // unit but three bytes.
        size += part.toUtf8().size();
        text += part;
    }
    return text;
}

} // namespace TokenCorpus

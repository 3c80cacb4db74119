#include "core/ai/BpeEncoder.h"
#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "../../../bench/TokenCorpus.h"

#include <QFile>
#include <QStringView>
#include <gtest/gtest.h>

// Reference token ids were produced once with the npm package tiktoken 1.0.22
// (get_encoding("cl100k_base").encode_ordinary) and are kept here as data.

namespace {

const BpeEncoder& cl100k()
{
    static std::unique_ptr<BpeEncoder> enc = BpeEncoder::fromFile(AppPaths::asset(QStringLiteral("cl100k_base.json")));
    return *enc;
}

struct IdsCase {
    QStringView text;
    std::vector<int> ids;
};

const IdsCase kIdsCases[] = {
    {u"hello world", {15339, 1917}},
    {u"Hello, World! How are you today?", {9906, 11, 4435, 0, 2650, 527, 499, 3432, 30}},
    {u"I'm sure you're right, they've said we'll see, he'd know, it's fine, don't.", {40, 2846, 2771, 499, 2351, 1314, 11, 814, 3077, 1071, 584, 3358, 1518, 11, 568, 4265, 1440, 11, 433, 596, 7060, 11, 1541, 956, 13}},
    {u"HE'S HERE, SHE'D GO, I'M IN, THEY'RE OUT, YOU'VE WON, WE'LL SEE", {1837, 13575, 19804, 11, 54695, 28805, 12890, 11, 358, 28703, 2006, 11, 63593, 95253, 10009, 11, 15334, 6, 4592, 98467, 11, 20255, 6, 4178, 27195}},
    {u"'S'T'RE'VE'M'LL'D's't", {13575, 17773, 95253, 6, 4592, 28703, 6, 4178, 28805, 596, 956}},
    {u"1234567890", {4513, 10961, 16474, 15}},
    {u"3.14159, 2,000,000 and 007 agents in 1999", {18, 13, 9335, 2946, 11, 220, 17, 11, 931, 11, 931, 323, 220, 11194, 13307, 304, 220, 2550, 24}},
    {u"١٢٣٤٥ ٦", {149, 94, 149, 95, 149, 96, 149, 97, 149, 98, 220, 149, 99}},
    {u"你好，世界！", {57668, 53901, 3922, 3574, 244, 98220, 6447}},
    {u"我爱北京天安门。今天天气很好，我们去公园散步吧。", {37046, 76207, 109, 70090, 36827, 51385, 65789, 1811, 37271, 36827, 36827, 30320, 242, 17599, 230, 53901, 3922, 98739, 86436, 35417, 9921, 255, 8067, 96, 65782, 7305, 100, 1811}},
    {u"こんにちは、世界。カタカナとひらがな", {90115, 5486, 3574, 244, 98220, 1811, 71493, 47307, 71493, 96452, 19732, 2243, 110, 33503, 29295, 26854}},
    {u"안녕하세요 반갑습니다", {31495, 230, 75265, 243, 92245, 64857, 14705, 239, 39331}},
    {u"Привет, мир! Как дела?", {54745, 28089, 8341, 11, 11562, 78746, 0, 36479, 16248, 95369, 1506, 30}},
    {u"مرحبا بالعالم", {10386, 11318, 30925, 22071, 5821, 28946, 32482, 24102, 32482, 10386}},
    {u"😀😃😄 👍🏽 👨\x200d" u"👩\x200d" u"👧\x200d" u"👦 🇨🇳", {76460, 222, 76460, 225, 76460, 226, 62904, 235, 9468, 237, 121, 62904, 101, 378, 235, 9468, 239, 102, 378, 235, 9468, 239, 100, 378, 235, 9468, 239, 99, 11410, 229, 101, 9468, 229, 111}},
    {u"def greet(name):\n    return f\"Hello, {name}!\"\n\n\nprint(greet('Kivel'))\n", {755, 41886, 3232, 997, 262, 471, 282, 1, 9906, 11, 314, 609, 92, 9135, 1432, 1374, 3348, 3829, 493, 42, 21169, 7132}},
    {u"int main(void) {\n\tprintf(\"%d\\n\", 42);\n\treturn 0;\n}", {396, 1925, 4431, 8, 341, 6203, 4530, 67, 1734, 498, 220, 2983, 317, 862, 220, 15, 280, 92}},
    {u"{\"role\": \"user\", \"content\": \"hi\"}", {5018, 5898, 794, 330, 882, 498, 330, 1834, 794, 330, 6151, 9388}},
    {u"    \n\n\n    \t\t  x", {62539, 257, 8004, 865}},
    {u"trailing spaces   ", {376, 14612, 12908, 262}},
    {u"  leading", {220, 6522}},
    {u"\r\n\r\n windows lines\r\n", {881, 11276, 5238, 319}},
    {u"<|endoftext|>", {27, 91, 8862, 728, 428, 91, 29}},
    {u"before<|endoftext|>after <|fim_prefix|><|fim_middle|><|fim_suffix|> <|endofprompt|>", {15145, 27, 91, 8862, 728, 428, 91, 29, 10924, 83739, 69, 318, 14301, 91, 1822, 91, 69, 318, 63680, 91, 1822, 91, 69, 318, 38251, 91, 29, 83739, 408, 1073, 41681, 91, 29}},
    {u"a\x0085\x0085" u"b \x0085 c", {64, 126, 227, 126, 227, 65, 2188, 227, 272}},
    {u"x\x00a0\x00a0y z\x3000\x3000w", {87, 4194, 4194, 88, 1167, 23249, 23249, 86}},
    {u" \t\x180e{", {220, 197, 157, 254, 236, 90}},
    {u"\xfeffhello", {3305, 15339}},
    {u"'ſ 'ſt", {6, 129, 123, 364, 129, 123, 83}},
    {u"ﬁ ǅ ǈ", {171, 71831, 220, 131, 227, 220, 131, 230}},
    {u"𝔘𝔫𝔦𝔠𝔬𝔡𝔢", {57352, 242, 246, 57352, 242, 104, 57352, 242, 99, 57352, 242, 254, 57352, 242, 105, 57352, 242, 94, 57352, 242, 95}},
    {u"Ⅻ ½ ²³", {71567, 104, 220, 27154, 220, 30556, 44301}},
    {u"e\x0301 n\x0303", {68, 54939, 308, 136, 225}},
    {u"https://example.com/path?q=a&b=c#frag", {2485, 1129, 8858, 916, 52076, 44882, 25222, 5, 65, 20105, 2, 34298}},
    {u"Mixed 中文 and English, 数字123和emoji😀!", {87533, 73958, 17161, 323, 6498, 11, 48785, 19113, 4513, 34208, 38623, 76460, 222, 0}},
    {u"\xd800" u"abc", {5809, 13997}},
    {u"abc\xdc00", {13997, 5809}},
    {u"", {}},
};

// Long runs that form one big piece: the merge must stay exact on both sides of the point
// where the encoder switches its merge strategy. The hash is h = h * 31 + id over 32 bits.
struct RunCase {
    QStringView unit;
    int repeat;
    int count;
    std::uint32_t hash;
};

const RunCase kRunCases[] = {
    {u"汉", 400, 800, 717791024u},
    {u" ", 200, 2, 1837484u},
    {u"a", 300, 38, 2285087850u},
    {u"\n", 64, 2, 2565856u},
    {u"ab", 64, 64, 1770964992u},
    {u"x", 129, 17, 630025815u},
    {u"x", 127, 17, 629239192u},
    {u"x", 128, 16, 1544344064u},
    {u"y", 127, 32, 2529685213u},
    {u"q", 128, 64, 1130077184u},
    {u"ab", 63, 63, 3243716530u},
    {u"的是了我不人在他有这个上们来到时大地为子中你说生国年着就那和要她出也得里后自以会家可下而过天去能对小多然于心学么之都好看起发当没成只如事把还用第样道想作种开美总从无情己面最女但现前些所同日手又行意动方期它头经长儿回位分爱老因很给名法间斯知世什两次使身者被高已亲其进此话常与活正感见明问力理尔点文几定本公特做外孩相西果走将月十实向声车全信重三机工物气每并别真打太新比才便夫再书部水像眼等体却加电主界门利海受听表德少克代员许先口由死安写性马光白或住难望教命花结乐色更拉东神记处让母父应直字场平报友关放至张认接告入笑内英军候民岁往何度山觉路带万男边风解叫任金快原吃妈变通师立象数四失满战远格士音轻目条呢病始达深完今提求清王化空业思切怎非找片罗钱吗语元喜曾离飞科言干流欢约各即指合反题必该论交终林请医晚制球决传画保读运及则房早院量苦火布品近坐产答星精视五连司巴奇管类未朋且婚台夜青北队久乎越观落尽形影红爸百令周吧识步希亚术留市半热送兴造谈容极随演收首根讲整式取照办强石古华拿计您装似足双妻尼转诉米称丽客南领节衣站黑刻统断福城故历惊脸选包紧争另建维绝树系伤示愿持千史谁准联妇纪基买志静阿诗独复痛消社算", 1, 666, 4284977351u},
    {u"ThisIsAVeryLongCamelCaseIdentifier", 8, 72, 3568453248u},
    {u"0123456789", 30, 100, 3571671046u},
    {u"-=", 100, 16, 771872191u},
    {u"😀", 50, 100, 3334987844u},
    // Pieces far longer than any token: the reference merge is quadratic here, this one is not.
    {u"汉", 20000, 40000, 1991137120u},
    {u"a", 20000, 2500, 2415514368u},
    {u" ", 20000, 157, 2490695960u},
    {u"😀", 20000, 40000, 2877979200u},
};

std::uint32_t idHash(const std::vector<int>& ids)
{
    std::uint32_t h = 0;
    for (int id : ids) h = h * 31u + std::uint32_t(id);
    return h;
}

QString printable(QStringView s)
{
    QString out;
    for (QChar c : s) out += c.unicode() < 0x20 || c.unicode() > 0x7e ? QStringLiteral("\\x%1").arg(c.unicode(), 4, 16, QLatin1Char('0')) : QString(c);
    return out;
}

} // namespace

TEST(TokenCounterBpe, MatchesReferenceIds)
{
    ASSERT_GE(std::size(kIdsCases), 30u);
    for (const IdsCase& c : kIdsCases) {
        const QString text = c.text.toString();
        SCOPED_TRACE(printable(c.text).toStdString());
        EXPECT_EQ(cl100k().encodeOrdinary(text), c.ids);
        EXPECT_EQ(cl100k().countOrdinary(text), qsizetype(c.ids.size()));
    }
}

TEST(TokenCounterBpe, LongPiecesMatchReference)
{
    for (const RunCase& c : kRunCases) {
        QString text;
        for (int i = 0; i < c.repeat; ++i) text += c.unit;
        SCOPED_TRACE(printable(c.unit.left(8)).toStdString() + " x" + std::to_string(c.repeat));
        const std::vector<int> ids = cl100k().encodeOrdinary(text);
        EXPECT_EQ(int(ids.size()), c.count);
        EXPECT_EQ(idHash(ids), c.hash);
        EXPECT_EQ(cl100k().countOrdinary(text), qsizetype(c.count));
    }
}

TEST(TokenCounterBpe, ReadsTheShippedEncoding)
{
    EXPECT_EQ(cl100k().vocabularySize(), 100256);
}

namespace {

QString writeFile(const QString& name, const QByteArray& content)
{
    const QString path = AppPaths::tempDir() + QLatin1Char('/') + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return path;
}

// Every single byte as ranks 0..255 in byte order, as "<tag> 0 <base64>...".
QByteArray byteTokens()
{
    QByteArray line = "! 0";
    for (int b = 0; b < 256; ++b) line += ' ' + QByteArray(1, char(b)).toBase64();
    return line;
}

QByteArray encodingJson(const QByteArray& pattern, const QByteArray& ranks)
{
    return "{\"pat_str\":\"" + pattern + "\",\"special_tokens\":{},\"bpe_ranks\":\"" + ranks + "\"}";
}

} // namespace

TEST(TokenCounterBpe, MergesLowestRankFirstAcrossRankLines)
{
    // Ranks may come in several lines, each with its own first rank. "bc" outranks "ab", so
    // "abc" becomes "a" + "bc"; "abab" merges into "ab" "ab" and then "abab".
    const QByteArray ranks = byteTokens() + "\\n! 256 " + QByteArray("bc").toBase64() + ' ' + QByteArray("ab").toBase64()
        + "\\n! 258 " + QByteArray("abab").toBase64();
    const auto enc = BpeEncoder::fromFile(writeFile("small.json", encodingJson("\\\\S+|\\\\s+", ranks)));
    EXPECT_EQ(enc->vocabularySize(), 259);
    EXPECT_EQ(enc->encodeOrdinary(QStringLiteral("abc")), (std::vector<int>{'a', 256}));
    EXPECT_EQ(enc->encodeOrdinary(QStringLiteral("abab")), (std::vector<int>{258}));
    EXPECT_EQ(enc->encodeOrdinary(QStringLiteral("ababab x")), (std::vector<int>{258, 257, ' ', 'x'}));
    // Ties go to the leftmost pair: "aaa" has two "aa" pairs when "aa" is a token.
    const auto aa = BpeEncoder::fromFile(writeFile("aa.json", encodingJson("\\\\S+", byteTokens() + "\\n! 256 " + QByteArray("aa").toBase64())));
    EXPECT_EQ(aa->encodeOrdinary(QStringLiteral("aaa")), (std::vector<int>{256, 'a'}));
    QString longRun(BpeEncoder::kHeapMergeFrom * 2 + 1, QLatin1Char('a'));
    std::vector<int> expected(BpeEncoder::kHeapMergeFrom, 256);
    expected.push_back('a');
    EXPECT_EQ(aa->encodeOrdinary(longRun), expected);
}

TEST(TokenCounterBpe, RefusesUnusableFiles)
{
    const QByteArray good = byteTokens();
    struct Case {
        const char* name;
        QByteArray content;
    };
    const Case cases[] = {
        {"not json", "pat_str bpe_ranks"},
        {"no pattern", "{\"bpe_ranks\":\"" + good + "\"}"},
        {"no ranks", "{\"pat_str\":\"\\\\S+\"}"},
        {"bad pattern", encodingJson("(\\\\S+", good)},
        {"bad base64", encodingJson("\\\\S+", good + " !!!!")},
        {"rank gap", encodingJson("\\\\S+", good + "\\n! 300 " + QByteArray("ab").toBase64())},
        {"bad rank", encodingJson("\\\\S+", "! x " + QByteArray("ab").toBase64())},
        {"missing bytes", encodingJson("\\\\S+", "! 0 " + QByteArray("a").toBase64())},
        {"empty", encodingJson("\\\\S+", "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(BpeEncoder::fromFile(writeFile(QStringLiteral("bad.json"), c.content)), KivelError);
    }
    EXPECT_THROW(BpeEncoder::fromFile(AppPaths::tempDir() + QStringLiteral("/absent.json")), KivelError);
}

// The hand-written splitter must cut every text exactly where the encoding's own pattern does.
namespace {

QString piecesOf(const QString& text, const std::vector<std::pair<qsizetype, qsizetype>>& spans)
{
    QStringList out;
    for (auto [a, b] : spans) out << printable(QStringView(text).mid(a, b - a));
    return out.join(QStringLiteral(" | "));
}

void expectSameSplit(const QString& text)
{
    const auto byPattern = cl100k().pieces(text, BpeEncoder::Splitter::Pattern);
    const auto byHand = cl100k().pieces(text, BpeEncoder::Splitter::HandWritten);
    if (byPattern != byHand)
        ADD_FAILURE() << "text: " << printable(text).toStdString() << "\n pattern: " << piecesOf(text, byPattern).toStdString()
                      << "\n hand:    " << piecesOf(text, byHand).toStdString();
}

} // namespace

TEST(TokenCounterBpe, ShippedEncodingUsesTheHandWrittenSplitter)
{
    EXPECT_EQ(cl100k().splitter(), BpeEncoder::Splitter::HandWritten);
}

TEST(TokenCounterBpe, HandWrittenSplitterCutsLikeThePattern)
{
    // The reference cases first, then the places where the alternatives meet.
    for (const IdsCase& c : kIdsCases) expectSameSplit(c.text.toString());
    const char16_t* const edges[] = {
        u"'sa 'Sa 'ſa 'reb 'REb 'ṽe 'llama 'd' ''s '", u"x'y 'x '1 \"'s\" (hello ((hello",
        u" \n\n  \t \r\n x", u"a  b   c    ", u"  \x3000\x00a0z", u"\t\tword\n\nword", u"word\r\r\n\n", u"1 2  3   ",
        u"12345678 1a2b3c ½½½½ ⅫⅫⅫⅫ", u"x ++y --z ...\n\n.", u"?!\n\r\n...\t!", u" 😀 😀😀 a😀b 🇨🇳🇨🇳",
        u"e\x0301\x0301 \x0301x \x0301\x0301", u"\x200d\x200d" u"a \xfe0f\xfe0f" u"1", u"𝔘𝔫 𝟘𝟙𝟚𝟛 𝔘1", u" \x180e \x180ex",
        u"\x0085\x0085" u"a \x2028\x2029" u"b", u"\x000b\x000c\x000bx", u"", u" ", u"\n", u"'", u"1",
    };
    for (const char16_t* e : edges) expectSameSplit(QString::fromUtf16(e));
}

TEST(TokenCounterBpe, HandWrittenSplitterAgreesOnRandomTexts)
{
    static const char32_t alphabet[] = {
        U' ', U' ', U' ', U'\t', U'\n', U'\n', U'\r', 0x0B, 0x0C, 0xA0, 0x3000, 0x2028, 0x180E, 0x85, 0x2003,
        U'a', U's', U't', U'r', U'e', U'v', U'm', U'l', U'd', U'S', U'T', U'R', U'E', U'V', U'M', U'L', U'D',
        0x017F, U'\'', U'\'', U'0', U'7', 0x0663, 0x00BD, 0x216B, U'.', U',', U'!', U'-', U'(', U'"', U'{',
        0x6C49, 0x5B57, 0x3002, 0x0301, 0x1F600, 0x200D, 0xFE0F, 0x1F1E8, 0x1D518, 0x1D7D8, 0x1F3FB, 0xD800};
    TokenCorpus::Rng rng{12345u};
    for (int round = 0; round < 20000; ++round) {
        QString s;
        const int len = int(rng.below(24));
        for (int i = 0; i < len; ++i) {
            const char32_t c = alphabet[rng.below(std::size(alphabet))];
            if (c == 0xD800) s += QChar(char16_t(0xD800)); // a lone surrogate
            else s += QString::fromUcs4(&c, 1);
        }
        expectSameSplit(s);
        if (HasFailure()) break;
    }
}

TEST(TokenCounterBpe, HandWrittenSplitterAgreesOnTheMixedCorpus)
{
    const QString text = TokenCorpus::make(512 * 1024);
    const auto byPattern = cl100k().pieces(text, BpeEncoder::Splitter::Pattern);
    const auto byHand = cl100k().pieces(text, BpeEncoder::Splitter::HandWritten);
    ASSERT_EQ(byPattern.size(), byHand.size());
    for (std::size_t i = 0; i < byPattern.size(); ++i) {
        if (byPattern[i] != byHand[i]) {
            const auto [a, b] = byPattern[i];
            FAIL() << "piece " << i << " differs near " << printable(QStringView(text).mid(std::max<qsizetype>(0, a - 10), b - a + 20)).toStdString();
        }
    }
}

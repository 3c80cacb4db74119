#include "core/common/Json.h"
#include "core/memory/WordSegmenter.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

// The segmentation must give, token for token, what the reference jieba gives (Debian's
// python3-jieba), in the precise mode and in the search-engine mode, over a fixed corpus of
// Chinese, English, numbers, symbols, emoji, other scripts, full-width spaces and CRLF.
namespace {
const char* kPeer = R"PY(
import sys, json, logging, jieba
jieba.setLogLevel(logging.ERROR)
text = open(sys.argv[1], encoding='utf-8', newline='').read()
out = {"cut": [], "search": []}
for line in text.split('\n'):
    out["cut"].append(jieba.lcut(line))
    out["search"].append(jieba.lcut_for_search(line))
sys.stdout.write(json.dumps(out, ensure_ascii=False))
)PY";

QString corpusPath() { return QStringLiteral(KIVEL_TEST_DATA_DIR "/jieba/corpus.txt"); }

Json peerTokens()
{
    QProcess py;
    // Debian's interpreter: that is where python3-jieba lives.
    py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kPeer), corpusPath()});
    if (!py.waitForFinished(120000) || py.exitCode() != 0)
        ADD_FAILURE() << "python3-jieba did not run: " << py.readAllStandardError().toStdString();
    const QByteArray out = py.readAllStandardOutput();
    return Json::parse(out.constData(), out.constData() + out.size(), nullptr, false);
}

QStringList lines()
{
    QFile f(corpusPath());
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
}

QStringList listOf(const Json& arr)
{
    QStringList out;
    for (const Json& s : arr) out << qs(s.get<std::string>());
    return out;
}
}

TEST(WordSegmenter, GivesTheTokensOfTheReferenceJiebaInBothModes)
{
    const Json peer = peerTokens();
    ASSERT_TRUE(peer.is_object());
    const auto seg = WordSegmenter::shared();
    const QStringList text = lines();
    ASSERT_EQ(size_t(text.size()), peer["cut"].size());
    int compared = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        EXPECT_EQ(seg->cut(text[i]), listOf(peer["cut"][size_t(i)])) << "line " << i + 1 << ": " << text[i].toStdString();
        EXPECT_EQ(seg->cutForIndex(text[i]), listOf(peer["search"][size_t(i)])) << "line " << i + 1;
        compared += int(peer["search"][size_t(i)].size());
    }
    EXPECT_GT(compared, 400); // the corpus really was cut
}

TEST(WordSegmenter, IndexModeAddsTheDictionaryWordsInsideLongWords)
{
    const auto seg = WordSegmenter::shared();
    const QStringList precise = seg->cut(QStringLiteral("中国科学院"));
    EXPECT_EQ(precise, QStringList{QStringLiteral("中国科学院")});
    const QStringList index = seg->cutForIndex(QStringLiteral("中国科学院"));
    EXPECT_TRUE(index.contains(QStringLiteral("科学")));
    EXPECT_TRUE(index.contains(QStringLiteral("科学院")));
    EXPECT_EQ(index.last(), QStringLiteral("中国科学院"));
}

TEST(WordSegmenter, MissingDictionariesFailToLoad)
{
    EXPECT_THROW(WordSegmenter::load(QStringLiteral("/nonexistent/dir")), std::exception);
}

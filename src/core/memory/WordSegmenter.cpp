#include "core/memory/WordSegmenter.h"

#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"

#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <fstream>
#include <mutex>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include "cppjieba/DictTrie.hpp"
#include "cppjieba/HMMModel.hpp"
#include "cppjieba/HMMSegment.hpp"
#pragma GCC diagnostic pop

namespace {
using cppjieba::RuneStr;
using cppjieba::RuneStrArray;
using Runes = std::vector<char32_t>;
using Iter = RuneStrArray::const_iterator;

bool isHan(char32_t c) { return c >= 0x4E00 && c <= 0x9FD5; }
bool isAsciiAlnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char32_t c) { return c >= '0' && c <= '9'; }
// The characters of a block the dictionary route runs over.
bool isBlockChar(char32_t c)
{
    return isHan(c) || isAsciiAlnum(c) || c == '+' || c == '#' || c == '&' || c == '.' || c == '_' || c == '%' || c == '-';
}

QString text(const Runes& r, size_t from, size_t to)
{
    return QString::fromUcs4(r.data() + from, qsizetype(to - from));
}
}

struct WordSegmenter::Impl {
    std::unique_ptr<cppjieba::DictTrie> trie;
    std::unique_ptr<cppjieba::HMMModel> model;
    std::unique_ptr<cppjieba::HMMSegment> hmm;
    double logTotal = 0; // log of the sum of all dictionary frequencies

    static RuneStrArray runesOf(const Runes& r, size_t from, size_t to)
    {
        RuneStrArray out;
        out.reserve(to - from);
        for (size_t i = from; i < to; ++i) out.push_back(RuneStr(cppjieba::Rune(r[i]), uint32_t(i - from), 1, uint32_t(i - from), 1));
        return out;
    }

    // A dictionary word with a frequency above zero.
    bool known(const Runes& r, size_t from, size_t to) const
    {
        const RuneStrArray rs = runesOf(r, from, to);
        const cppjieba::DictUnit* u = trie->Find(rs.begin(), rs.end());
        return u && std::isfinite(u->weight);
    }

    // Runs of unknown single characters: HMM over the ideographs, Latin words and numbers
    // (with one decimal part and a per cent sign) as they stand, the rest piece by piece.
    void cutUnknown(const Runes& r, size_t from, size_t to, QStringList& out) const
    {
        size_t i = from;
        while (i < to) {
            if (isHan(r[i])) {
                size_t j = i;
                while (j < to && isHan(r[j])) ++j;
                const RuneStrArray rs = runesOf(r, i, j);
                std::vector<cppjieba::WordRange> words;
                hmm->Cut(rs.begin(), rs.end(), words);
                for (const auto& w : words)
                    out << text(r, i + size_t(w.left - rs.begin()), i + size_t(w.right - rs.begin()) + 1);
                i = j;
                continue;
            }
            // A piece without ideographs: split around the alphanumeric words.
            size_t j = i;
            while (j < to && !isHan(r[j])) ++j;
            size_t k = i, pending = i;
            while (k < j) {
                if (!isAsciiAlnum(r[k])) {
                    ++k;
                    continue;
                }
                size_t e = k;
                while (e < j && isAsciiAlnum(r[e])) ++e;
                if (e + 1 < j && r[e] == '.' && isAsciiDigit(r[e + 1])) {
                    e += 1;
                    while (e < j && isAsciiDigit(r[e])) ++e;
                }
                if (e < j && r[e] == '%') ++e;
                if (pending < k) out << text(r, pending, k);
                out << text(r, k, e);
                k = e;
                pending = e;
            }
            if (pending < j) out << text(r, pending, j);
            i = j;
        }
    }

    void flush(const Runes& r, size_t from, size_t to, QStringList& out) const
    {
        if (to <= from) return;
        if (to - from == 1) {
            out << text(r, from, to);
        } else if (known(r, from, to)) {
            for (size_t i = from; i < to; ++i) out << text(r, i, i + 1);
        } else {
            cutUnknown(r, from, to, out);
        }
    }

    // The maximum-probability route over one block.
    void cutBlock(const Runes& r, size_t from, size_t to, QStringList& out) const
    {
        const size_t n = to - from;
        const RuneStrArray rs = runesOf(r, from, to);
        std::vector<cppjieba::Dag> dags;
        trie->Find(rs.begin(), rs.end(), dags, cppjieba::MAX_WORD_LENGTH);
        std::vector<double> score(n + 1, 0.0);
        std::vector<size_t> next(n, 0);
        for (size_t idx = n; idx-- > 0;) {
            bool any = false;
            double best = 0;
            size_t bestX = idx;
            bool onlySingle = true;
            for (const auto& e : dags[idx].nexts)
                if (e.first != idx && e.second && std::isfinite(e.second->weight)) onlySingle = false;
            for (const auto& e : dags[idx].nexts) {
                const size_t x = e.first;
                const bool hasWord = e.second && std::isfinite(e.second->weight);
                // The single character counts as a way on only when it is a word or nothing else is.
                if (!hasWord && (x != idx || !onlySingle)) continue;
                const double v = (hasWord ? e.second->weight : -logTotal) + score[x + 1];
                if (!any || v > best || (v == best && x > bestX)) {
                    any = true;
                    best = v;
                    bestX = x;
                }
            }
            if (!any) {
                best = -logTotal + score[idx + 1];
                bestX = idx;
            }
            score[idx] = best;
            next[idx] = bestX;
        }
        size_t x = 0, buf = 0;
        bool inBuf = false;
        while (x < n) {
            const size_t y = next[x] + 1;
            if (y - x == 1) {
                if (!inBuf) {
                    buf = x;
                    inBuf = true;
                }
            } else {
                if (inBuf) {
                    flush(r, from + buf, from + x, out);
                    inBuf = false;
                }
                out << text(r, from + x, from + y);
            }
            x = y;
        }
        if (inBuf) flush(r, from + buf, from + n, out);
    }

    QStringList cut(const Runes& r) const
    {
        QStringList out;
        size_t i = 0;
        const size_t n = r.size();
        while (i < n) {
            if (isBlockChar(r[i])) {
                size_t j = i;
                while (j < n && isBlockChar(r[j])) ++j;
                cutBlock(r, i, j, out);
                i = j;
            } else if (r[i] == '\r' && i + 1 < n && r[i + 1] == '\n') {
                out << QStringLiteral("\r\n");
                i += 2;
            } else {
                out << text(r, i, i + 1);
                ++i;
            }
        }
        return out;
    }
};

WordSegmenter::WordSegmenter(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
WordSegmenter::~WordSegmenter() = default;

std::shared_ptr<WordSegmenter> WordSegmenter::load(const QString& dictDir)
{
    const QString dict = dictDir + QStringLiteral("/jieba.dict.utf8");
    const QString model = dictDir + QStringLiteral("/hmm_model.utf8");
    for (const QString& f : {dict, model}) {
        if (!QFileInfo(f).isReadable())
            throw KivelError(QStringLiteral("word segmenter: cannot read ") + f);
    }
    auto impl = std::make_unique<Impl>();
    // cppjieba stops the process on a bad file; the checks above and below keep it from it.
    double total = 0;
    {
        std::ifstream in(dict.toStdString());
        std::string line;
        while (std::getline(in, line)) {
            const size_t a = line.find(' ');
            if (a == std::string::npos) continue;
            total += std::atof(line.c_str() + a + 1);
        }
    }
    if (total <= 0) throw KivelError(QStringLiteral("word segmenter: empty dictionary ") + dict);
    impl->logTotal = std::log(total);
    impl->trie = std::make_unique<cppjieba::DictTrie>(dict.toStdString());
    impl->model = std::make_unique<cppjieba::HMMModel>(model.toStdString());
    impl->hmm = std::make_unique<cppjieba::HMMSegment>(impl->model.get());
    return std::shared_ptr<WordSegmenter>(new WordSegmenter(std::move(impl)));
}

std::shared_ptr<WordSegmenter> WordSegmenter::shared()
{
    // Immutable once loaded, so one copy serves the whole process (tests included).
    static std::mutex m;
    static std::shared_ptr<WordSegmenter> s;
    std::lock_guard<std::mutex> lock(m);
    if (!s) s = load(AppPaths::assetDir());
    return s;
}

QStringList WordSegmenter::cut(const QString& text) const
{
    const QList<uint> ucs = text.toUcs4();
    const Runes r(ucs.begin(), ucs.end());
    return d->cut(r);
}

QStringList WordSegmenter::cutForIndex(const QString& input) const
{
    const QList<uint> ucs = input.toUcs4();
    const Runes r(ucs.begin(), ucs.end());
    const QStringList words = d->cut(r);
    QStringList out;
    out.reserve(words.size() * 2);
    for (const QString& w : words) {
        const QList<uint> wu = w.toUcs4();
        const Runes wr(wu.begin(), wu.end());
        const size_t len = wr.size();
        if (len > 2)
            for (size_t i = 0; i + 2 <= len; ++i)
                if (d->known(wr, i, i + 2)) out << text(wr, i, i + 2);
        if (len > 3)
            for (size_t i = 0; i + 3 <= len; ++i)
                if (d->known(wr, i, i + 3)) out << text(wr, i, i + 3);
        out << w;
    }
    return out;
}

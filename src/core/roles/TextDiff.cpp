#include "core/roles/TextDiff.h"

#include <QChar>
#include <algorithm>
#include <chrono>
#include <optional>
#include <type_traits>
#include <utility>
#include <string>
#include <unordered_map>
#include <vector>

namespace {
using Text = std::u32string;
using Clock = std::chrono::steady_clock;

struct D {
    int op;
    Text text;
};
using Diffs = std::vector<D>;

constexpr int kDel = DiffPiece::Delete;
constexpr int kEq = DiffPiece::Equal;
constexpr int kIns = DiffPiece::Insert;

// The inserts and deletes since the last equality, as a pass over a diff gathers them.
struct EditRun {
    long long deletes = 0, inserts = 0;
    Text deleted, inserted;
    // Gathers `d`; false (and nothing gathered) for an equality.
    bool take(const D& d)
    {
        if (d.op == kIns) {
            ++inserts;
            inserted += d.text;
        } else if (d.op == kDel) {
            ++deletes;
            deleted += d.text;
        } else {
            return false;
        }
        return true;
    }
    long long size() const { return deletes + inserts; }
};

Text toText(const QString& s)
{
    Text out;
    out.reserve(size_t(s.size()));
    for (char32_t c : s.toUcs4()) out.push_back(c);
    return out;
}

QString toQString(const Text& t)
{
    return QString::fromUcs4(t.data(), qsizetype(t.size()));
}

Text substr(const Text& t, long long from, long long len = -1)
{
    const long long n = (long long)t.size();
    if (from < 0) from = 0;
    if (from > n) return Text();
    if (len < 0 || from + len > n) len = n - from;
    return t.substr(size_t(from), size_t(len));
}
// Python-style slices used below: head(t, k) = t[:k], tail(t, k) = t[-k:] (k > 0).
Text head(const Text& t, long long k) { return substr(t, 0, std::max(0LL, k)); }
Text tail(const Text& t, long long k) { return k <= 0 ? Text() : substr(t, (long long)t.size() - k); }
Text dropTail(const Text& t, long long k) { return head(t, (long long)t.size() - k); }

long long find(const Text& hay, const Text& needle, long long from = 0)
{
    const size_t at = hay.find(needle, size_t(from));
    return at == Text::npos ? -1 : (long long)at;
}

bool endsWith(const Text& t, const Text& s) { return t.size() >= s.size() && t.compare(t.size() - s.size(), s.size(), s) == 0; }
bool startsWith(const Text& t, const Text& s) { return t.size() >= s.size() && t.compare(0, s.size(), s) == 0; }

long long commonPrefix(const Text& a, const Text& b)
{
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return (long long)i;
}

long long commonSuffix(const Text& a, const Text& b)
{
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && a[a.size() - 1 - i] == b[b.size() - 1 - i]) ++i;
    return (long long)i;
}

long long commonOverlap(Text a, Text b)
{
    const long long la = (long long)a.size(), lb = (long long)b.size();
    if (la == 0 || lb == 0) return 0;
    if (la > lb) a = tail(a, lb);
    else if (la < lb) b = head(b, la);
    const long long n = std::min(la, lb);
    if (a == b) return n;
    long long best = 0, length = 1;
    while (true) {
        const Text pattern = tail(a, length);
        const long long found = find(b, pattern);
        if (found == -1) return best;
        length += found;
        if (found == 0 || tail(a, length) == head(b, length)) {
            best = length;
            length += 1;
        }
    }
}

class Differ {
public:
    explicit Differ(double timeoutSeconds)
        : timed_(timeoutSeconds > 0),
          deadline_(Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds > 0 ? timeoutSeconds : 0)))
    {
    }

    Diffs main(Text t1, Text t2, bool checklines)
    {
        if (t1 == t2) {
            if (!t1.empty()) return {{kEq, t1}};
            return {};
        }
        long long n = commonPrefix(t1, t2);
        const Text prefix = head(t1, n);
        t1 = substr(t1, n);
        t2 = substr(t2, n);
        n = commonSuffix(t1, t2);
        Text suffix;
        if (n != 0) {
            suffix = tail(t1, n);
            t1 = dropTail(t1, n);
            t2 = dropTail(t2, n);
        }
        Diffs diffs = compute(t1, t2, checklines);
        if (!prefix.empty()) diffs.insert(diffs.begin(), D{kEq, prefix});
        if (!suffix.empty()) diffs.push_back(D{kEq, suffix});
        cleanupMerge(diffs);
        return diffs;
    }

    static void cleanupMerge(Diffs& diffs);

private:
    bool timedOut() const { return timed_ && Clock::now() > deadline_; }

    Diffs compute(const Text& t1, const Text& t2, bool checklines)
    {
        if (t1.empty()) return {{kIns, t2}};
        if (t2.empty()) return {{kDel, t1}};
        const bool firstLonger = t1.size() > t2.size();
        const Text& longtext = firstLonger ? t1 : t2;
        const Text& shorttext = firstLonger ? t2 : t1;
        const long long i = find(longtext, shorttext);
        if (i != -1) {
            const int op = firstLonger ? kDel : kIns;
            return {{op, head(longtext, i)}, {kEq, shorttext}, {op, substr(longtext, i + (long long)shorttext.size())}};
        }
        if (shorttext.size() == 1) return {{kDel, t1}, {kIns, t2}};
        if (auto hm = halfMatch(t1, t2)) {
            Diffs a = main((*hm)[0], (*hm)[2], checklines);
            Diffs b = main((*hm)[1], (*hm)[3], checklines);
            a.push_back(D{kEq, (*hm)[4]});
            a.insert(a.end(), b.begin(), b.end());
            return a;
        }
        if (checklines && t1.size() > 100 && t2.size() > 100) return lineMode(t1, t2);
        return bisect(t1, t2);
    }

    // [text1_a, text1_b, text2_a, text2_b, common]
    std::optional<std::vector<Text>> halfMatch(const Text& t1, const Text& t2)
    {
        if (!timed_) return std::nullopt;
        const bool firstLonger = t1.size() > t2.size();
        const Text& longtext = firstLonger ? t1 : t2;
        const Text& shorttext = firstLonger ? t2 : t1;
        if (longtext.size() < 4 || shorttext.size() * 2 < longtext.size()) return std::nullopt;
        auto hm1 = halfMatchI(longtext, shorttext, ((long long)longtext.size() + 3) / 4);
        auto hm2 = halfMatchI(longtext, shorttext, ((long long)longtext.size() + 1) / 2);
        std::optional<std::vector<Text>> hm;
        if (!hm1 && !hm2) return std::nullopt;
        if (!hm2) hm = hm1;
        else if (!hm1) hm = hm2;
        else hm = (*hm1)[4].size() > (*hm2)[4].size() ? hm1 : hm2;
        if (firstLonger) return hm;
        return std::vector<Text>{(*hm)[2], (*hm)[3], (*hm)[0], (*hm)[1], (*hm)[4]};
    }

    static std::optional<std::vector<Text>> halfMatchI(const Text& longtext, const Text& shorttext, long long i)
    {
        const Text seed = substr(longtext, i, (long long)longtext.size() / 4);
        Text bestCommon, bestLongA, bestLongB, bestShortA, bestShortB;
        long long j = find(shorttext, seed);
        while (j != -1) {
            const long long prefixLength = commonPrefix(substr(longtext, i), substr(shorttext, j));
            const long long suffixLength = commonSuffix(head(longtext, i), head(shorttext, j));
            if ((long long)bestCommon.size() < suffixLength + prefixLength) {
                bestCommon = substr(shorttext, j - suffixLength, suffixLength) + substr(shorttext, j, prefixLength);
                bestLongA = head(longtext, i - suffixLength);
                bestLongB = substr(longtext, i + prefixLength);
                bestShortA = head(shorttext, j - suffixLength);
                bestShortB = substr(shorttext, j + prefixLength);
            }
            j = find(shorttext, seed, j + 1);
        }
        if ((long long)bestCommon.size() * 2 >= (long long)longtext.size()) {
            return std::vector<Text>{bestLongA, bestLongB, bestShortA, bestShortB, bestCommon};
        }
        return std::nullopt;
    }

    Diffs lineMode(const Text& t1, const Text& t2)
    {
        std::vector<Text> lineArray{Text()};
        std::unordered_map<Text, long long> lineHash;
        auto munge = [&](const Text& text, size_t maxLines) {
            Text chars;
            long long lineStart = 0, lineEnd = -1;
            const long long n = (long long)text.size();
            while (lineEnd < n - 1) {
                lineEnd = find(text, Text(1, U'\n'), lineStart);
                if (lineEnd == -1) lineEnd = n - 1;
                Text line = substr(text, lineStart, lineEnd + 1 - lineStart);
                auto it = lineHash.find(line);
                if (it != lineHash.end()) {
                    chars.push_back(char32_t(it->second));
                } else {
                    if (lineArray.size() == maxLines) {
                        line = substr(text, lineStart);
                        lineEnd = n;
                    }
                    lineArray.push_back(line);
                    lineHash[line] = (long long)lineArray.size() - 1;
                    chars.push_back(char32_t(lineArray.size() - 1));
                }
                lineStart = lineEnd + 1;
            }
            return chars;
        };
        const Text c1 = munge(t1, 666666);
        const Text c2 = munge(t2, 1114111);
        Diffs diffs = main(c1, c2, false);
        for (D& d : diffs) {
            Text text;
            for (char32_t c : d.text) text += lineArray[size_t(c)];
            d.text = text;
        }
        cleanupSemanticDiffs(diffs);

        diffs.push_back(D{kEq, Text()});
        long long pointer = 0;
        EditRun run;
        while (pointer < (long long)diffs.size()) {
            if (!run.take(diffs[size_t(pointer)])) {
                if (run.deletes >= 1 && run.inserts >= 1) {
                    Diffs sub = main(run.deleted, run.inserted, false);
                    const long long start = pointer - run.size();
                    diffs.erase(diffs.begin() + start, diffs.begin() + pointer);
                    diffs.insert(diffs.begin() + start, sub.begin(), sub.end());
                    pointer = start + (long long)sub.size();
                }
                run = EditRun();
            }
            ++pointer;
        }
        diffs.pop_back();
        return diffs;
    }

    Diffs bisect(const Text& t1, const Text& t2)
    {
        const long long n1 = (long long)t1.size(), n2 = (long long)t2.size();
        const long long maxD = (n1 + n2 + 1) / 2;
        const long long vOffset = maxD, vLength = 2 * maxD;
        std::vector<long long> v1(size_t(vLength), -1);
        v1[size_t(vOffset + 1)] = 0;
        std::vector<long long> v2 = v1;
        const long long delta = n1 - n2;
        const bool front = delta % 2 != 0;
        long long k1start = 0, k1end = 0, k2start = 0, k2end = 0;
        using Split = std::optional<std::pair<long long, long long>>;
        // One pass over the diagonals of step d, of the forward path or of the reverse one
        // (the same walk mirrored from the ends); where to split once it meets the other path.
        auto sweep = [&](auto reverse, long long d, std::vector<long long>& v, const std::vector<long long>& other,
                         long long& kStart, long long& kEnd, bool checkOverlap) -> Split {
            constexpr bool fromEnd = decltype(reverse)::value;
            for (long long k = -d + kStart; k < d + 1 - kEnd; k += 2) {
                const long long ko = vOffset + k;
                long long x;
                if (k == -d || (k != d && v[size_t(ko - 1)] < v[size_t(ko + 1)])) x = v[size_t(ko + 1)];
                else x = v[size_t(ko - 1)] + 1;
                long long y = x - k;
                while (x < n1 && y < n2
                       && (fromEnd ? t1[size_t(n1 - x - 1)] == t2[size_t(n2 - y - 1)] : t1[size_t(x)] == t2[size_t(y)])) {
                    ++x;
                    ++y;
                }
                v[size_t(ko)] = x;
                if (x > n1) {
                    kEnd += 2;
                } else if (y > n2) {
                    kStart += 2;
                } else if (checkOverlap) {
                    const long long oo = vOffset + delta - k;
                    if (oo >= 0 && oo < vLength && other[size_t(oo)] != -1) {
                        if constexpr (fromEnd) {
                            const long long x1 = other[size_t(oo)];
                            if (x1 >= n1 - x) return std::pair{x1, vOffset + x1 - oo};
                        } else {
                            if (x >= n1 - other[size_t(oo)]) return std::pair{x, y};
                        }
                    }
                }
            }
            return std::nullopt;
        };
        for (long long d = 0; d < maxD; ++d) {
            if (timedOut()) break;
            if (const Split at = sweep(std::false_type{}, d, v1, v2, k1start, k1end, front)) return bisectSplit(t1, t2, at->first, at->second);
            if (const Split at = sweep(std::true_type{}, d, v2, v1, k2start, k2end, !front)) return bisectSplit(t1, t2, at->first, at->second);
        }
        return {{kDel, t1}, {kIns, t2}};
    }

    Diffs bisectSplit(const Text& t1, const Text& t2, long long x, long long y)
    {
        Diffs a = main(head(t1, x), head(t2, y), false);
        Diffs b = main(substr(t1, x), substr(t2, y), false);
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

public:
    static void cleanupSemanticDiffs(Diffs& diffs);

private:
    bool timed_;
    Clock::time_point deadline_;
};

void Differ::cleanupMerge(Diffs& diffs)
{
    diffs.push_back(D{kEq, Text()});
    long long pointer = 0;
    EditRun run;
    while (pointer < (long long)diffs.size()) {
        if (run.take(diffs[size_t(pointer)])) {
            ++pointer;
            continue;
        }
        Text& textInsert = run.inserted;
        Text& textDelete = run.deleted;
        if (run.size() > 1) {
            if (run.deletes != 0 && run.inserts != 0) {
                long long n = commonPrefix(textInsert, textDelete);
                if (n != 0) {
                    const long long x = pointer - run.size() - 1;
                    if (x >= 0 && diffs[size_t(x)].op == kEq) {
                        diffs[size_t(x)].text += head(textInsert, n);
                    } else {
                        diffs.insert(diffs.begin(), D{kEq, head(textInsert, n)});
                        ++pointer;
                    }
                    textInsert = substr(textInsert, n);
                    textDelete = substr(textDelete, n);
                }
                n = commonSuffix(textInsert, textDelete);
                if (n != 0) {
                    diffs[size_t(pointer)].text = tail(textInsert, n) + diffs[size_t(pointer)].text;
                    textInsert = dropTail(textInsert, n);
                    textDelete = dropTail(textDelete, n);
                }
            }
            Diffs newOps;
            if (!textDelete.empty()) newOps.push_back(D{kDel, textDelete});
            if (!textInsert.empty()) newOps.push_back(D{kIns, textInsert});
            pointer -= run.size();
            diffs.erase(diffs.begin() + pointer, diffs.begin() + pointer + run.size());
            diffs.insert(diffs.begin() + pointer, newOps.begin(), newOps.end());
            pointer += (long long)newOps.size() + 1;
        } else if (pointer != 0 && diffs[size_t(pointer - 1)].op == kEq) {
            diffs[size_t(pointer - 1)].text += diffs[size_t(pointer)].text;
            diffs.erase(diffs.begin() + pointer);
        } else {
            ++pointer;
        }
        run = EditRun();
    }
    if (diffs.back().text.empty()) diffs.pop_back();

    bool changes = false;
    pointer = 1;
    while (pointer < (long long)diffs.size() - 1) {
        D& prev = diffs[size_t(pointer - 1)];
        D& cur = diffs[size_t(pointer)];
        D& next = diffs[size_t(pointer + 1)];
        if (prev.op == kEq && next.op == kEq) {
            if (endsWith(cur.text, prev.text)) {
                if (!prev.text.empty()) {
                    cur.text = prev.text + dropTail(cur.text, (long long)prev.text.size());
                    next.text = prev.text + next.text;
                }
                diffs.erase(diffs.begin() + pointer - 1);
                changes = true;
            } else if (startsWith(cur.text, next.text)) {
                prev.text += next.text;
                cur.text = substr(cur.text, (long long)next.text.size()) + next.text;
                diffs.erase(diffs.begin() + pointer + 1);
                changes = true;
            }
        }
        ++pointer;
    }
    if (changes) cleanupMerge(diffs);
}

bool isAlnum(char32_t c) { return QChar::isLetterOrNumber(c); }
// Python's notion of white space: Unicode separators, the ASCII controls \t..\r, and the
// information separators 0x1C..0x1F.
bool isSpace(char32_t c) { return QChar::isSpace(c) || (c >= 0x1C && c <= 0x1F); }

bool blankLineEnd(const Text& t)
{
    // "\n\r?\n" at the end
    const size_t n = t.size();
    if (n >= 2 && t[n - 1] == U'\n' && t[n - 2] == U'\n') return true;
    return n >= 3 && t[n - 1] == U'\n' && t[n - 2] == U'\r' && t[n - 3] == U'\n';
}

bool blankLineStart(const Text& t)
{
    // "\r?\n\r?\n" at the start
    size_t i = 0;
    for (int k = 0; k < 2; ++k) {
        if (i < t.size() && t[i] == U'\r') ++i;
        if (i < t.size() && t[i] == U'\n') ++i;
        else return false;
    }
    return true;
}

int semanticScore(const Text& one, const Text& two)
{
    if (one.empty() || two.empty()) return 6;
    const char32_t c1 = one.back(), c2 = two.front();
    const bool nonAlnum1 = !isAlnum(c1), nonAlnum2 = !isAlnum(c2);
    const bool ws1 = nonAlnum1 && isSpace(c1), ws2 = nonAlnum2 && isSpace(c2);
    const bool lb1 = ws1 && (c1 == U'\r' || c1 == U'\n'), lb2 = ws2 && (c2 == U'\r' || c2 == U'\n');
    const bool blank1 = lb1 && blankLineEnd(one), blank2 = lb2 && blankLineStart(two);
    if (blank1 || blank2) return 5;
    if (lb1 || lb2) return 4;
    if (nonAlnum1 && !ws1 && ws2) return 3;
    if (ws1 || ws2) return 2;
    if (nonAlnum1 || nonAlnum2) return 1;
    return 0;
}

void cleanupSemanticLossless(Diffs& diffs)
{
    long long pointer = 1;
    while (pointer < (long long)diffs.size() - 1) {
        if (diffs[size_t(pointer - 1)].op == kEq && diffs[size_t(pointer + 1)].op == kEq) {
            Text eq1 = diffs[size_t(pointer - 1)].text;
            Text edit = diffs[size_t(pointer)].text;
            Text eq2 = diffs[size_t(pointer + 1)].text;
            const long long offset = commonSuffix(eq1, edit);
            if (offset) {
                const Text common = tail(edit, offset);
                eq1 = dropTail(eq1, offset);
                edit = common + dropTail(edit, offset);
                eq2 = common + eq2;
            }
            Text bestEq1 = eq1, bestEdit = edit, bestEq2 = eq2;
            int bestScore = semanticScore(eq1, edit) + semanticScore(edit, eq2);
            while (!edit.empty() && !eq2.empty() && edit.front() == eq2.front()) {
                eq1 += edit.front();
                edit = edit.substr(1) + eq2.front();
                eq2 = eq2.substr(1);
                const int score = semanticScore(eq1, edit) + semanticScore(edit, eq2);
                if (score >= bestScore) {
                    bestScore = score;
                    bestEq1 = eq1;
                    bestEdit = edit;
                    bestEq2 = eq2;
                }
            }
            if (diffs[size_t(pointer - 1)].text != bestEq1) {
                if (!bestEq1.empty()) {
                    diffs[size_t(pointer - 1)].text = bestEq1;
                } else {
                    diffs.erase(diffs.begin() + pointer - 1);
                    --pointer;
                }
                diffs[size_t(pointer)].text = bestEdit;
                if (!bestEq2.empty()) {
                    diffs[size_t(pointer + 1)].text = bestEq2;
                } else {
                    diffs.erase(diffs.begin() + pointer + 1);
                    --pointer;
                }
            }
        }
        ++pointer;
    }
}

void Differ::cleanupSemanticDiffs(Diffs& diffs)
{
    bool changes = false;
    std::vector<long long> equalities;
    std::optional<Text> lastEquality;
    long long pointer = 0;
    long long ins1 = 0, del1 = 0, ins2 = 0, del2 = 0;
    while (pointer < (long long)diffs.size()) {
        const D& cur = diffs[size_t(pointer)];
        if (cur.op == kEq) {
            equalities.push_back(pointer);
            ins1 = ins2;
            ins2 = 0;
            del1 = del2;
            del2 = 0;
            lastEquality = cur.text;
        } else {
            if (cur.op == kIns) ins2 += (long long)cur.text.size();
            else del2 += (long long)cur.text.size();
            if (lastEquality && !lastEquality->empty() && (long long)lastEquality->size() <= std::max(ins1, del1)
                && (long long)lastEquality->size() <= std::max(ins2, del2)) {
                const long long at = equalities.back();
                diffs.insert(diffs.begin() + at, D{kDel, *lastEquality});
                diffs[size_t(at + 1)].op = kIns;
                equalities.pop_back();
                if (!equalities.empty()) equalities.pop_back();
                pointer = equalities.empty() ? -1 : equalities.back();
                ins1 = del1 = ins2 = del2 = 0;
                lastEquality.reset();
                changes = true;
            }
        }
        ++pointer;
    }
    if (changes) cleanupMerge(diffs);
    cleanupSemanticLossless(diffs);

    pointer = 1;
    while (pointer < (long long)diffs.size()) {
        if (diffs[size_t(pointer - 1)].op == kDel && diffs[size_t(pointer)].op == kIns) {
            const Text deletion = diffs[size_t(pointer - 1)].text;
            const Text insertion = diffs[size_t(pointer)].text;
            const long long o1 = commonOverlap(deletion, insertion);
            const long long o2 = commonOverlap(insertion, deletion);
            const double halfDel = double(deletion.size()) / 2.0, halfIns = double(insertion.size()) / 2.0;
            if (o1 >= o2) {
                if (double(o1) >= halfDel || double(o1) >= halfIns) {
                    diffs.insert(diffs.begin() + pointer, D{kEq, head(insertion, o1)});
                    diffs[size_t(pointer - 1)] = D{kDel, head(deletion, (long long)deletion.size() - o1)};
                    diffs[size_t(pointer + 1)] = D{kIns, substr(insertion, o1)};
                    ++pointer;
                }
            } else if (double(o2) >= halfDel || double(o2) >= halfIns) {
                diffs.insert(diffs.begin() + pointer, D{kEq, head(deletion, o2)});
                diffs[size_t(pointer - 1)] = D{kIns, head(insertion, (long long)insertion.size() - o2)};
                diffs[size_t(pointer + 1)] = D{kDel, substr(deletion, o2)};
                ++pointer;
            }
            ++pointer;
        }
        ++pointer;
    }
}

Diffs fromPieces(const QList<DiffPiece>& pieces)
{
    Diffs out;
    out.reserve(size_t(pieces.size()));
    for (const DiffPiece& p : pieces) out.push_back(D{int(p.op), toText(p.text)});
    return out;
}

QList<DiffPiece> toPieces(const Diffs& diffs)
{
    QList<DiffPiece> out;
    out.reserve(qsizetype(diffs.size()));
    for (const D& d : diffs) out.append(DiffPiece{DiffPiece::Op(d.op), toQString(d.text)});
    return out;
}
}

QList<DiffPiece> TextDiff::diff(const QString& before, const QString& after, double timeoutSeconds)
{
    Differ differ(timeoutSeconds);
    return toPieces(differ.main(toText(before), toText(after), true));
}

void TextDiff::cleanupSemantic(QList<DiffPiece>& pieces)
{
    Diffs diffs = fromPieces(pieces);
    Differ::cleanupSemanticDiffs(diffs);
    pieces = toPieces(diffs);
}

QList<DiffPiece> TextDiff::semanticDiff(const QString& before, const QString& after, double timeoutSeconds)
{
    Differ differ(timeoutSeconds);
    Diffs diffs = differ.main(toText(before), toText(after), true);
    Differ::cleanupSemanticDiffs(diffs);
    return toPieces(diffs);
}

QString TextDiff::comparisonText(const Json& value)
{
    return qs(value.dump(2));
}

QString TextDiff::beforeText(const QList<DiffPiece>& diffs)
{
    QString out;
    for (const DiffPiece& d : diffs) {
        if (d.op != DiffPiece::Insert) out += d.text;
    }
    return out;
}

QString TextDiff::afterText(const QList<DiffPiece>& diffs)
{
    QString out;
    for (const DiffPiece& d : diffs) {
        if (d.op != DiffPiece::Delete) out += d.text;
    }
    return out;
}

// Every Chinese text in the program's source has its English twin beside it: the second text of
// a tx() pair, the Chinese half of an English/Chinese row or argument pair, or the Chinese branch
// of a choice on the interface's language. A Chinese literal standing alone shows in Chinese in
// the English interface. Not shown as interface texts, and out of the check: log lines, regular
// expressions (they match model output), literals compared with stored or received text, texts
// named as the Chinese form of one beside them (kNotConfiguredZh, a table kChinese) and the files
// that are Chinese as a whole (the Chinese prompt set, the localisation tables).
#include "core/l10n/AppLocalizations.h"
#include "support/LanguageAudit.h"

#include <QDirIterator>
#include <QFile>
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using language_audit::hasHan;

// Files whose Chinese is content in Chinese by design, each chosen as a whole by the language.
const char* const kChineseByDesign[] = {
    "core/chat/PromptTemplatesZh.cpp", // the Chinese prompt set, picked when the language is Chinese
    "core/l10n/AppLocalizations.cpp",  // the two localisation tables
};

// Chinese texts that go to a peer in either language and are never shown: the file and the text.
struct SentText {
    const char* file;
    const char* text;
};
const SentText kSentNotShown[] = {
    {"core/ai/GeminiService.cpp", "你好"}, // the empty-reply probe's message to the model
};

bool sentNotShown(const QString& rel, const QString& text)
{
    for (const SentText& s : kSentNotShown)
        if (rel == QLatin1String(s.file) && text == QString::fromUtf8(s.text)) return true;
    return false;
}

struct Literal {
    QString text;
    int line;
};

struct Finding {
    QString where;
    QString text;
};

bool isWrapper(const std::string& id)
{
    return id == "QStringLiteral" || id == "fromUtf8" || id == "QLatin1String" || id == "QString" || id == "u8" || id == "QByteArray";
}

bool isLanguageTest(const std::string& id)
{
    return id == "zh" || id == "isZh" || id.find("Chinese") != std::string::npos || id.find("chinese") != std::string::npos;
}

// A name for the Chinese form of a text, or a table of them, whose English form stands beside it
// (kNotConfiguredZh, kChinese).
bool namesChineseForm(const std::string& id)
{
    auto endsWith = [&](const char* tail) {
        const size_t n = std::strlen(tail);
        return id.size() >= n && id.compare(id.size() - n, n, tail) == 0;
    };
    return (id.size() > 2 && endsWith("Zh")) || endsWith("Chinese");
}

bool isLog(const std::string& id)
{
    return id == "qDebug" || id == "qInfo" || id == "qWarning" || id == "qCritical" || id == "qCDebug" || id == "qCInfo"
           || id == "qCWarning" || id == "qCCritical";
}

// English text as a row shows it, not an identifier: a letter and a blank or a capital.
bool isEnglishText(const QString& s)
{
    bool letter = false;
    for (QChar c : s)
        if (c.isLetter() && c.unicode() < 128) letter = true;
    return letter && !hasHan(s) && (s.contains(QLatin1Char(' ')) || s.at(0).isUpper());
}

struct Frame {
    std::string name;      // the identifier before "(", empty for braces and bare parentheses
    bool regex = false;    // the arguments of a QRegularExpression
    int arg = 0;
    // The argument being read: only wrapped literals so far, and their text.
    bool argPlain = true;
    bool argHasLiteral = false;
    QString argText;
    // The argument before it was a lone English literal, and its text.
    bool prevEnglish = false;
    QString prevText;
    bool languageSeen = false;
    int branch = 0; // 1 in the Chinese branch of a language choice, 2 in its other branch
    bool log = false;
    // The argument compares with the literals after "==" or "!=": they match stored or received
    // text, they are not shown.
    bool compared = false;
    // The argument sets a variable named for a Chinese form.
    bool chineseForm = false;
    // The braces hold a table named for the Chinese forms.
    bool chineseTable = false;

    void nextArgument()
    {
        prevEnglish = argPlain && argHasLiteral && isEnglishText(argText);
        prevText = prevEnglish ? argText : QString();
        argPlain = true;
        argHasLiteral = false;
        argText.clear();
        languageSeen = false;
        branch = 0;
        compared = false;
        chineseForm = false;
        ++arg;
    }
};

class SourceScan {
public:
    explicit SourceScan(QString file, const std::string& src) : file_(std::move(file)), src_(src) {}

    std::vector<Finding> run()
    {
        frames_.push_back(Frame{});
        while (i_ < src_.size()) step();
        return findings_;
    }
    // The English halves of pairs that name a key instead of saying something.
    const std::vector<Finding>& keys() const { return keys_; }

private:
    void step()
    {
        const char c = src_[i_];
        if (c == '\n') { ++line_; ++i_; return; }
        if (c == ' ' || c == '\t' || c == '\r') { ++i_; return; }
        if (src_.compare(i_, 2, "//") == 0) { skipTo("\n", false); return; }
        if (src_.compare(i_, 2, "/*") == 0) { skipTo("*/", true); return; }
        if (c == '#' && atLineStart()) { skipDirective(); return; }
        if (c == '"') { literal(false); return; }
        if (c == '\'') { skipChar(); return; }
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') { identifier(); return; }
        punctuation(c);
    }

    bool atLineStart() const
    {
        for (size_t j = i_; j > 0; --j) {
            const char p = src_[j - 1];
            if (p == '\n') return true;
            if (p != ' ' && p != '\t') return false;
        }
        return true;
    }

    void skipTo(const char* end, bool inclusive)
    {
        const size_t at = src_.find(end, i_ + 2);
        const size_t stop = at == std::string::npos ? src_.size() : at + (inclusive ? std::strlen(end) : 0);
        for (size_t j = i_; j < stop; ++j)
            if (src_[j] == '\n') ++line_;
        i_ = stop;
    }

    void skipDirective()
    {
        while (i_ < src_.size() && src_[i_] != '\n') {
            if (src_[i_] == '\\' && i_ + 1 < src_.size() && src_[i_ + 1] == '\n') { ++line_; ++i_; }
            ++i_;
        }
    }

    void skipChar()
    {
        ++i_;
        while (i_ < src_.size() && src_[i_] != '\'') i_ += src_[i_] == '\\' ? 2 : 1;
        ++i_;
        mark();
    }

    // At the opening quotation mark (a prefix, R for a raw literal, already read).
    void literal(bool raw)
    {
        const int startLine = line_;
        std::string text;
        if (raw) {
            const size_t open = src_.find('(', i_);
            const std::string close = ")" + src_.substr(i_ + 1, open - i_ - 1) + "\"";
            const size_t end = src_.find(close, open);
            text = src_.substr(open + 1, end - open - 1);
            for (char ch : text)
                if (ch == '\n') ++line_;
            i_ = end + close.size();
        } else {
            ++i_;
            while (i_ < src_.size() && src_[i_] != '"') {
                if (src_[i_] == '\\') text += src_[i_++];
                text += src_[i_++];
            }
            ++i_;
        }
        take(Literal{QString::fromUtf8(text.data(), qsizetype(text.size())), startLine});
    }

    void identifier()
    {
        const size_t start = i_;
        while (i_ < src_.size() && (std::isalnum(static_cast<unsigned char>(src_[i_])) || src_[i_] == '_')) ++i_;
        const std::string id = src_.substr(start, i_ - start);
        if (i_ < src_.size() && src_[i_] == '"' && (id == "u8" || id == "u" || id == "U" || id == "L" || id.back() == 'R')
            && id.size() <= 3) {
            literal(id.back() == 'R');
            return;
        }
        Frame& f = frames_.back();
        if (isLanguageTest(id)) f.languageSeen = true;
        if (isLog(id)) f.log = true;
        if (!isWrapper(id)) f.argPlain = false;
        beforeLast_ = last_;
        last_ = id;
    }

    void punctuation(char c)
    {
        ++i_;
        Frame& f = frames_.back();
        if (c == '(' || c == '{' || c == '[') {
            Frame child;
            child.chineseTable = c == '{' && namesChineseForm(last_);
            if (c == '(') {
                child.name = last_;
                child.regex = last_ == "QRegularExpression" || beforeLast_ == "QRegularExpression";
            }
            frames_.push_back(child);
            last_.clear();
            beforeLast_.clear();
            return;
        }
        if (c == ')' || c == '}' || c == ']') {
            if (frames_.size() > 1) {
                const Frame done = frames_.back();
                frames_.pop_back();
                Frame& parent = frames_.back();
                // A wrapped literal counts as a literal of the argument around it.
                if (isWrapper(done.name) && done.arg == 0 && done.argPlain && done.argHasLiteral) {
                    parent.argHasLiteral = true;
                    parent.argText += done.argText;
                } else {
                    parent.argPlain = false;
                }
            }
            last_ = c == ')' ? ")" : "";
            return;
        }
        if (c == ',') { f.nextArgument(); last_.clear(); return; }
        if (c == ';') { f.nextArgument(); f.log = false; last_.clear(); return; }
        if ((c == '=' || c == '!') && i_ < src_.size() && src_[i_] == '=') {
            ++i_;
            f.compared = true;
            mark();
            return;
        }
        if (c == '=' && namesChineseForm(last_)) {
            f.chineseForm = true;
            mark();
            return;
        }
        if (c == '?') {
            f.compared = false;
            if (f.languageSeen) f.branch = 1;
            f.argPlain = false;
            mark();
            return;
        }
        if (c == ':') {
            if (i_ < src_.size() && src_[i_] == ':') { ++i_; last_.clear(); return; } // a scope, not a branch
            if (f.branch == 1) f.branch = 2;
            f.argPlain = false;
            mark();
            return;
        }
        mark();
    }

    void mark() { frames_.back().argPlain = false; last_.clear(); }

    void take(const Literal& lit)
    {
        Frame& f = frames_.back();
        f.argHasLiteral = true;
        f.argText += lit.text;
        last_.clear();
        const QString where = file_ + QLatin1Char(':') + QString::number(lit.line);
        if (!hasHan(lit.text)) {
            // The English branch of a choice on the language.
            for (const Frame& f : frames_)
                if (f.branch == 2 && language_audit::looksLikeKey(lit.text)) {
                    keys_.push_back({where, lit.text});
                    break;
                }
            return;
        }
        if (const QString english = pairedEnglish(); language_audit::looksLikeKey(english)) keys_.push_back({where, english});
        if (!accepted(lit)) findings_.push_back({where, lit.text});
    }

    // The English text a Chinese literal is paired with in a tx() call or a row, else "".
    QString pairedEnglish() const
    {
        size_t k = frames_.size() - 1;
        while (k > 0 && isWrapper(frames_[k].name) && frames_[k].arg == 0) --k;
        const Frame& owner = frames_[k];
        return owner.prevEnglish && owner.argPlain ? owner.prevText : QString();
    }

    bool accepted(const Literal& lit) const
    {
        if (language_audit::namesShownAsTheyAre().contains(lit.text)) return true;
        // The frame the literal is an argument of, past QStringLiteral() and its kin.
        size_t k = frames_.size() - 1;
        while (k > 0 && isWrapper(frames_[k].name) && frames_[k].arg == 0) --k;
        const Frame& owner = frames_[k];
        if (owner.name == "tx" && owner.arg == 1) return true;
        if (owner.prevEnglish && owner.argPlain) return true;
        for (const Frame& f : frames_)
            if (f.branch == 1 || f.log || f.regex || f.compared || f.chineseForm || f.chineseTable) return true;
        return false;
    }

    QString file_;
    const std::string& src_;
    size_t i_ = 0;
    int line_ = 1;
    std::vector<Frame> frames_;
    std::string last_, beforeLast_;
    std::vector<Finding> findings_;
    std::vector<Finding> keys_;
};

struct ScanResult {
    std::vector<Finding> alone; // Chinese texts without an English twin
    std::vector<Finding> keys;  // English twins that are key names
    int files = 0;
};

ScanResult scanSource(const QString& name, const QByteArray& text)
{
    const std::string src = text.toStdString();
    SourceScan scan(name, src);
    ScanResult r;
    r.alone = scan.run();
    r.keys = scan.keys();
    return r;
}

std::vector<Finding> scanText(const QString& name, const QByteArray& text) { return scanSource(name, text).alone; }

QString describe(const std::vector<Finding>& found)
{
    QStringList lines;
    for (const Finding& f : found) lines << f.where + QStringLiteral(": ") + f.text;
    return lines.join(QLatin1Char('\n'));
}

QString sourceRoot() { return QStringLiteral(KIVEL_TEST_DATA_DIR "/../../src"); }

} // namespace

// The scan itself, on small pieces of source: what it lets pass and what it reports.
TEST(SourceTexts, TheScanTellsAPairedChineseTextFromALoneOne)
{
    struct Case {
        const char* source;
        bool reported;
    };
    const Case cases[] = {
        {R"(auto a = tx("Saved", "已保存");)", false},
        {R"(auto a = tx("已保存", "Saved");)", true},
        {R"(show(QStringLiteral("已保存"));)", true},
        {R"(show(QString::fromUtf8("已保存") + e);)", true},
        {R"(QString s = QStringLiteral("完成");)", true},
        {R"(const Row rows[] = {{"key", "Normal text", "普通文字"}};)", false},
        {R"(add(QStringLiteral("drag"), QStringLiteral("排序"), f);)", true},
        {R"(collapsible(QStringLiteral("Advanced Settings"), QStringLiteral("进阶设置"), body);)", false},
        {R"(x = UiLanguage::isChinese() ? QStringLiteral("共 ") + n + QStringLiteral(" 页") : QStringLiteral("Total"));)", false},
        {R"(x = UiLanguage::isChinese() ? QStringLiteral("Total") : QStringLiteral("共 ") + n;)", true},
        {R"(x = zh ? QStringLiteral("已") + (on ? QStringLiteral("选中") : QStringLiteral("未选中")) : QStringLiteral("Selected");)", false},
        {R"(x = on ? QStringLiteral("已启用") : QStringLiteral("未启用");)", true},
        {R"(qWarning().noquote() << "加载书签失败: " << e.what();)", false},
        {R"(static const QRegularExpression re(QStringLiteral("【.+?】"));)", false},
        {R"(// 注释里的中文
/* 多行
   注释 */ int a = 1;)", false},
        {R"(combo->addItem(QString::fromUtf8("简体中文"), QStringLiteral("zh"));)", false},
        {R"(x = tx("A", "甲"); y = QStringLiteral("乙");)", true},
        {R"(if (v == QString::fromUtf8("全局启用")) return QStringLiteral("global");)", false},
        {R"(if (v == a) return QStringLiteral("全局");)", true},
        {R"(x = v == a ? QStringLiteral("全局") : QString();)", true},
        {R"(const char* const kSavedZh = "已保存";)", false},
        {R"(const char* const kSaved = "已保存";)", true},
        {R"(const Messages kChinese{"少于一分钟", "前"};)", false},
        {R"(const Messages kWords{"少于一分钟", "前"};)", true},
        {R"(s = userAlwaysChinese ? QStringLiteral("用户") : tx("User", "用户");)", false},
        {"x = R\"(原始)\";", true},
    };
    for (const Case& c : cases) {
        const std::vector<Finding> found = scanText(QStringLiteral("case"), QByteArray(c.source));
        EXPECT_EQ(!found.empty(), c.reported) << c.source << "\n" << describe(found).toStdString();
    }
    // The line of a finding counts the lines before it, comments and strings included.
    const std::vector<Finding> found = scanText(QStringLiteral("case"), QByteArray("/* a\n b */\nauto s = \"x\\\"y\";\n// c\nshow(\"中\");"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].where, QStringLiteral("case:5"));
}

TEST(SourceTexts, TheScanFindsEnglishTextsThatNameAKey)
{
    struct Case {
        const char* source;
        bool key;
    };
    const Case cases[] = {
        {R"(a = tx("Memory max count label with colon", "长期记忆最大数量：");)", true},
        {R"(a = tx("Enable persistent memory subtitle", "基于全文检索实现");)", true},
        {R"(a = tx("Enable persistent memory title", "启用永久记忆");)", true},
        {R"(a = tx("Moments thinking log title", "朋友圈推理日志");)", true},
        {R"(a = tx("Analyzing image with ellipsis", "正在分析图片，请耐心等待...");)", true},
        {R"(const Field f = {k, "Scenario", "场景", "Please enter scenario settings hint", "请描述场景", 3};)", true},
        {R"(x = T::current().isChinese() ? QStringLiteral("详情") : QStringLiteral("Details tag label");)", true},
        {R"(a = tx("Story title", "故事标题"); b = tx("Please enter a description", "请输入描述");)", false},
        {R"(a = tx("Maximum memory count: ", "长期记忆最大数量："); b = tx("Label", "标签");)", false},
        {R"(x = QStringLiteral("Details tag label");)", false}, // not a shown pair: no Chinese twin
    };
    for (const Case& c : cases) {
        const ScanResult r = scanSource(QStringLiteral("case"), QByteArray(c.source));
        EXPECT_EQ(!r.keys.empty(), c.key) << c.source << "\n" << describe(r.keys).toStdString();
        EXPECT_TRUE(r.alone.empty()) << c.source;
    }
}

// Every source file of the program, scanned once.
const ScanResult& programScan()
{
    static const ScanResult all = [] {
        ScanResult r;
        for (const char* layer : {"core", "ui", "web", "app"}) {
            QDirIterator it(sourceRoot() + QLatin1Char('/') + QLatin1String(layer), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                            QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                const QString rel = path.mid(sourceRoot().size() + 1);
                bool byDesign = false;
                for (const char* f : kChineseByDesign) byDesign = byDesign || rel == QLatin1String(f);
                if (byDesign) continue;
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly)) {
                    r.alone.push_back({rel, QStringLiteral("(cannot be read)")});
                    continue;
                }
                const ScanResult found = scanSource(rel, file.readAll());
                for (const Finding& f : found.alone)
                    if (!sentNotShown(rel, f.text)) r.alone.push_back(f);
                r.keys.insert(r.keys.end(), found.keys.begin(), found.keys.end());
                ++r.files;
            }
        }
        return r;
    }();
    return all;
}

TEST(SourceTexts, NoChineseTextOfTheProgramStandsWithoutItsEnglishTwin)
{
    const ScanResult& all = programScan();
    ASSERT_GT(all.files, 100) << "the sources were not found under " << sourceRoot().toStdString();
    EXPECT_TRUE(all.alone.empty()) << all.alone.size() << " Chinese texts without an English twin:\n" << describe(all.alone).toStdString();
}

TEST(SourceTexts, NoEnglishTextOfTheProgramIsTheNameOfAKey)
{
    const ScanResult& all = programScan();
    ASSERT_GT(all.files, 100) << "the sources were not found under " << sourceRoot().toStdString();
    EXPECT_TRUE(all.keys.empty()) << all.keys.size() << " English texts that name a key:\n" << describe(all.keys).toStdString();
}

// A table that lacks a member does not build (every member is pure virtual); what each member
// holds is in its table's language, and no English member is the name of its key.
TEST(SourceTexts, EveryMemberOfTheTablesIsInItsTablesLanguage)
{
    using Member = std::function<QString(const AppLocalizations&)>;
    const std::vector<std::pair<const char*, Member>> members = {
        {"replaceAll", [](const AppLocalizations& t) { return t.replaceAll(); }},
        {"add", [](const AppLocalizations& t) { return t.add(); }},
        {"completeConditionFunc", [](const AppLocalizations& t) { return t.completeConditionFunc("x"); }},
        {"currentTimeFunc", [](const AppLocalizations& t) { return t.currentTimeFunc("x"); }},
        {"messageRoleDefaultAssistantLabel", [](const AppLocalizations& t) { return t.messageRoleDefaultAssistantLabel(); }},
        {"messageRoleDefaultUserLabel", [](const AppLocalizations& t) { return t.messageRoleDefaultUserLabel(); }},
        {"ifRoleCardNoTimeSetUseSystemTimeFunc", [](const AppLocalizations& t) { return t.ifRoleCardNoTimeSetUseSystemTimeFunc("x"); }},
        {"useEventDescriptionInsteadOfScenarioFunc", [](const AppLocalizations& t) { return t.useEventDescriptionInsteadOfScenarioFunc("x"); }},
        {"useEventPostHistoryInstructionsInsteadOfRoleCardFunc",
         [](const AppLocalizations& t) { return t.useEventPostHistoryInstructionsInsteadOfRoleCardFunc("x"); }},
        {"persistentMemoryFoundResultsFunc", [](const AppLocalizations& t) { return t.persistentMemoryFoundResultsFunc(1); }},
        {"persistentMemoryResultsAllDuplicate", [](const AppLocalizations& t) { return t.persistentMemoryResultsAllDuplicate(); }},
        {"persistentMemoryResultsNotFound", [](const AppLocalizations& t) { return t.persistentMemoryResultsNotFound(); }},
        {"persistentMemorySearchFailedFunc", [](const AppLocalizations& t) { return t.persistentMemorySearchFailedFunc("x"); }},
        {"persistentMemoryResultsFilterFunc", [](const AppLocalizations& t) { return t.persistentMemoryResultsFilterFunc(1); }},
        {"startKnowledgeBaseSearch", [](const AppLocalizations& t) { return t.startKnowledgeBaseSearch(); }},
        {"knowledgeBaseQueryTextFunc", [](const AppLocalizations& t) { return t.knowledgeBaseQueryTextFunc("x"); }},
        {"knowledgeBaseSearchStartSuccess", [](const AppLocalizations& t) { return t.knowledgeBaseSearchStartSuccess(); }},
        {"knowledgeBaseReadSuccessFunc", [](const AppLocalizations& t) { return t.knowledgeBaseReadSuccessFunc("b", 1); }},
        {"knowledgeBaseSearchResultsFunc", [](const AppLocalizations& t) { return t.knowledgeBaseSearchResultsFunc("b", 1, 0.5); }},
        {"knowledgeBaseSearchFailedFunc", [](const AppLocalizations& t) { return t.knowledgeBaseSearchFailedFunc("b", "e"); }},
        {"knowledgeBaseSearchResultsRowFunc", [](const AppLocalizations& t) { return t.knowledgeBaseSearchResultsRowFunc(1, "p", 0.5); }},
        {"knowledgeBaseSearchResultsFiltedFunc", [](const AppLocalizations& t) { return t.knowledgeBaseSearchResultsFiltedFunc(1, 2); }},
        {"knowledgeBaseSearchResultsNotFoundFunc", [](const AppLocalizations& t) { return t.knowledgeBaseSearchResultsNotFoundFunc(0.5); }},
        {"knowledgeBaseSearchResultsTopResultFunc", [](const AppLocalizations& t) { return t.knowledgeBaseSearchResultsTopResultFunc(0.5); }},
        {"knowledgeBaseSearchFailedByUserMessageEmpty", [](const AppLocalizations& t) { return t.knowledgeBaseSearchFailedByUserMessageEmpty(); }},
        {"knowledgeBaseSearchFailedByError", [](const AppLocalizations& t) { return t.knowledgeBaseSearchFailedByError("e"); }},
        {"knowledgeBaseSearchFailedByNoKnowledgeBooks", [](const AppLocalizations& t) { return t.knowledgeBaseSearchFailedByNoKnowledgeBooks(); }},
        {"knowledgeBaseSearchResultsNotFound", [](const AppLocalizations& t) { return t.knowledgeBaseSearchResultsNotFound(); }},
        {"knowledgeBaseSearchFailedByTokenLimit", [](const AppLocalizations& t) { return t.knowledgeBaseSearchFailedByTokenLimit(); }},
        {"knowledgeBaseSearchFailedByVectorizationService",
         [](const AppLocalizations& t) { return t.knowledgeBaseSearchFailedByVectorizationService(); }},
    };
    const auto en = lookupAppLocalizations(QStringLiteral("en"));
    const auto zh = lookupAppLocalizations(QStringLiteral("zh"));
    for (const auto& [name, member] : members) {
        const QString e = member(*en);
        const QString z = member(*zh);
        EXPECT_FALSE(e.trimmed().isEmpty()) << name;
        EXPECT_FALSE(hasHan(e)) << name << ": " << e.toStdString();
        EXPECT_FALSE(language_audit::looksLikeKey(e)) << name << ": " << e.toStdString();
        EXPECT_TRUE(hasHan(z)) << name << ": " << z.toStdString();
    }
}

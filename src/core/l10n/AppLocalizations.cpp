#include "core/l10n/AppLocalizations.h"

#include <QLocale>
#include <cmath>
#include <stdexcept>

namespace {
QString U(const char* s) { return QString::fromUtf8(s); }
QString N(long long n) { return QString::number(n); }
QString R(double x) { return AppLocalizations::realText(x); }
}

class AppLocalizationsEn : public AppLocalizations {
public:
    QString localeName() const override { return QStringLiteral("en"); }
    QString replaceAll() const override { return U("Replace All"); }
    QString add() const override { return U("Add"); }
    QString completeConditionFunc(const QString& t) const override { return U("Complete Condition: ") + t; }
    QString currentTimeFunc(const QString& t) const override { return U("Current time: ") + t; }
    QString dateTimePromptFormat() const override { return U("yyyy/MM/dd HH:mm"); }
    QString messageRoleDefaultAssistantLabel() const override { return U("Assistant"); }
    QString messageRoleDefaultUserLabel() const override { return U("User"); }
    QString ifRoleCardNoTimeSetUseSystemTimeFunc(const QString& t) const override { return U("If role card no time set use system time: ") + t; }
    QString useEventDescriptionInsteadOfScenarioFunc(const QString& t) const override { return U("Use event description instead of scenario: ") + t; }
    QString useEventPostHistoryInstructionsInsteadOfRoleCardFunc(const QString& t) const override { return U("Use event post history instructions instead of role card: ") + t; }
    QString persistentMemoryFoundResultsFunc(long long n) const override { return U("Found ") + N(n) + U(" related history conversations from persistent memory"); }
    QString persistentMemoryResultsAllDuplicate() const override { return U("Persistent memory search results are all duplicate messages, skip addition"); }
    QString persistentMemoryResultsNotFound() const override { return U("Persistent memory search did not find related history conversations"); }
    QString persistentMemorySearchFailedFunc(const QString& e) const override { return U("Persistent memory search failed: ") + e; }
    QString persistentMemoryResultsFilterFunc(long long n) const override { return U("Persistent memory filter: filtered out ") + N(n) + U(" unique messages"); }
    QString startKnowledgeBaseSearch() const override { return U("Start knowledge base search..."); }
    QString knowledgeBaseQueryTextFunc(const QString& t) const override { return U("Knowledge base query text: ") + t; }
    QString knowledgeBaseSearchStartSuccess() const override { return U("Successfully converted the question to a vector, starting to search for related information in the knowledge base..."); }
    QString knowledgeBaseReadSuccessFunc(const QString& b, long long n) const override { return U("Read ") + N(n) + U(" records from knowledge base \"") + b + U("\""); }
    QString knowledgeBaseSearchResultsFunc(const QString& b, long long n, double x) const override { return U("Found ") + N(n) + U(" related records in knowledge base \"") + b + U("\" (similarity threshold: ") + R(x) + U(")"); }
    QString knowledgeBaseSearchFailedFunc(const QString& b, const QString& e) const override { return U("Search knowledge base \"") + b + U("\" failed: ") + e; }
    QString knowledgeBaseSearchResultsRowFunc(long long i, const QString& p, double x) const override { return U("   Query result #") + N(i) + U(": similarity=") + R(x) + U(", content preview=") + p; }
    QString knowledgeBaseSearchResultsFiltedFunc(long long n, long long m) const override { return U("Selected ") + N(n) + U(" related records in knowledge base (maximum recall count limit: ") + N(m) + U(")"); }
    QString knowledgeBaseSearchResultsNotFoundFunc(double x) const override { return U("No relevant knowledge base content found (possibly need to lower the similarity threshold, current threshold: ") + R(x) + U(")"); }
    QString knowledgeBaseSearchResultsTopResultFunc(double x) const override { return U("Highest similarity result: ") + R(x); }
    QString knowledgeBaseSearchFailedByUserMessageEmpty() const override { return U("User message is empty, cannot perform knowledge base search"); }
    QString knowledgeBaseSearchFailedByError(const QString& e) const override { return U("Knowledge base search failed: ") + e; }
    QString knowledgeBaseSearchFailedByNoKnowledgeBooks() const override { return U("No knowledge base enabled, skip knowledge base search (please enable knowledge base in role settings)"); }
    QString knowledgeBaseSearchResultsNotFound() const override { return U("No relevant knowledge base content found, please check if the knowledge base configuration is correct"); }
    QString knowledgeBaseSearchFailedByTokenLimit() const override { return U("Due to token limit, cannot add knowledge base content"); }
    QString knowledgeBaseSearchFailedByVectorizationService() const override { return U("Vectorization service not initialized, cannot use knowledge base (please check the vector model configuration in the API settings)"); }
};

class AppLocalizationsZh : public AppLocalizations {
public:
    QString localeName() const override { return QStringLiteral("zh"); }
    QString replaceAll() const override { return U("替换全部"); }
    QString add() const override { return U("添加"); }
    QString completeConditionFunc(const QString& t) const override { return U("完成条件: ") + t; }
    QString currentTimeFunc(const QString& t) const override { return U("当前时间: ") + t; }
    QString dateTimePromptFormat() const override { return U("yyyy年MM月dd日HH点"); }
    QString messageRoleDefaultAssistantLabel() const override { return U("助手"); }
    QString messageRoleDefaultUserLabel() const override { return U("用户"); }
    QString ifRoleCardNoTimeSetUseSystemTimeFunc(const QString& t) const override { return U("如果角色设定中没有设定当前时间，请使用系统时间: ") + t; }
    QString useEventDescriptionInsteadOfScenarioFunc(const QString& t) const override { return U("使用事件描述替代场景设定: ") + t; }
    QString useEventPostHistoryInstructionsInsteadOfRoleCardFunc(const QString& t) const override { return U("使用事件历史后处理指令替代角色卡设置: ") + t; }
    QString persistentMemoryFoundResultsFunc(long long n) const override { return U("从永久记忆中找到") + N(n) + U("条相关历史对话"); }
    QString persistentMemoryResultsAllDuplicate() const override { return U("永久记忆搜索结果全部为重复消息，跳过添加"); }
    QString persistentMemoryResultsNotFound() const override { return U("永久记忆搜索未找到相关历史对话"); }
    QString persistentMemorySearchFailedFunc(const QString& e) const override { return U("永久记忆搜索失败: ") + e; }
    QString persistentMemoryResultsFilterFunc(long long n) const override { return U("永久记忆去重：过滤出") + N(n) + U("条不重复的消息"); }
    QString startKnowledgeBaseSearch() const override { return U("正在搜索知识库..."); }
    QString knowledgeBaseQueryTextFunc(const QString& t) const override { return U("知识库查询文本: ") + t; }
    QString knowledgeBaseSearchStartSuccess() const override { return U("已成功将问题转换为向量，开始在知识库中搜索相关信息..."); }
    QString knowledgeBaseReadSuccessFunc(const QString& b, long long n) const override { return U("已读取知识库\"") + b + U("\"，包含") + N(n) + U("条资料"); }
    QString knowledgeBaseSearchResultsFunc(const QString& b, long long n, double x) const override { return U("在知识库\"") + b + U("\"中找到") + N(n) + U("条相关资料（相似度阈值: ") + R(x) + U(")"); }
    QString knowledgeBaseSearchFailedFunc(const QString& b, const QString& e) const override { return U("搜索知识库\"") + b + U("\"失败，错误信息: ") + e; }
    QString knowledgeBaseSearchResultsRowFunc(long long i, const QString& p, double x) const override { return U("  查询结果 #") + N(i) + U(": 相似度=") + R(x) + U(", 内容预览=") + p; }
    QString knowledgeBaseSearchResultsFiltedFunc(long long n, long long m) const override { return U("根据相似度选择了最相关的") + N(n) + U("条资料（最大调用数量限制: ") + N(m) + U(")"); }
    QString knowledgeBaseSearchResultsNotFoundFunc(double x) const override { return U("未找到与问题足够相关的知识库内容（可能需要调低相似度阈值，当前阈值：") + R(x) + U(")"); }
    QString knowledgeBaseSearchResultsTopResultFunc(double x) const override { return U("最高相似度结果：") + R(x); }
    QString knowledgeBaseSearchFailedByUserMessageEmpty() const override { return U("用户消息为空，无法进行知识库搜索"); }
    QString knowledgeBaseSearchFailedByError(const QString& e) const override { return U("知识库搜索过程中发生错误: ") + e; }
    QString knowledgeBaseSearchFailedByNoKnowledgeBooks() const override { return U("未启用任何知识库，跳过知识库搜索（请在角色设置中启用知识库）"); }
    QString knowledgeBaseSearchResultsNotFound() const override { return U("未找到任何相关知识库内容，请检查知识库配置是否正确"); }
    QString knowledgeBaseSearchFailedByTokenLimit() const override { return U("由于Token限制，无法添加知识库内容"); }
    QString knowledgeBaseSearchFailedByVectorizationService() const override { return U("向量化服务未初始化，无法使用知识库（请检查API设置中的向量模型配置）"); }
};

QString AppLocalizations::realText(double x)
{
    if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 1e15) return QString::number(qint64(x)) + QStringLiteral(".0");
    return QString::number(x, 'g', QLocale::FloatingPointShortest);
}

bool AppLocalizations::isSupported(const QString& languageCode)
{
    return languageCode == QLatin1String("en") || languageCode == QLatin1String("zh");
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QString& languageCode)
{
    if (languageCode == QLatin1String("en")) return std::make_unique<AppLocalizationsEn>();
    if (languageCode == QLatin1String("zh")) return std::make_unique<AppLocalizationsZh>();
    throw std::invalid_argument(("AppLocalizations.delegate failed to load unsupported locale \"" + languageCode
                                 + "\". This is likely an issue with the localizations generation tool. "
                                   "Please file an issue on GitHub with a reproducible sample app and the "
                                   "gen-l10n configuration that was used.").toStdString());
}

#pragma once
#include <QString>
#include <memory>

// The localisation table of one UI language: the texts that services and the chat engine
// write without a view at hand. Every other text is a tx("English", "中文") pair chosen by
// the current table (see UiLanguage). Tables hold no state; make one whenever needed.
class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;
    virtual QString localeName() const = 0; // "en" or "zh"
    bool isChinese() const { return localeName() == QLatin1String("zh"); }

    virtual QString replaceAll() const = 0;
    virtual QString add() const = 0;
    virtual QString completeConditionFunc(const QString& t) const = 0;
    virtual QString currentTimeFunc(const QString& t) const = 0;
    virtual QString dateTimePromptFormat() const = 0;
    virtual QString messageRoleDefaultAssistantLabel() const = 0;
    virtual QString messageRoleDefaultUserLabel() const = 0;
    virtual QString ifRoleCardNoTimeSetUseSystemTimeFunc(const QString& t) const = 0;
    virtual QString useEventDescriptionInsteadOfScenarioFunc(const QString& t) const = 0;
    virtual QString useEventPostHistoryInstructionsInsteadOfRoleCardFunc(const QString& t) const = 0;
    virtual QString persistentMemoryFoundResultsFunc(long long n) const = 0;
    virtual QString persistentMemoryResultsAllDuplicate() const = 0;
    virtual QString persistentMemoryResultsNotFound() const = 0;
    virtual QString persistentMemorySearchFailedFunc(const QString& e) const = 0;
    virtual QString persistentMemoryResultsFilterFunc(long long n) const = 0;
    virtual QString startKnowledgeBaseSearch() const = 0;
    virtual QString knowledgeBaseQueryTextFunc(const QString& t) const = 0;
    virtual QString knowledgeBaseSearchStartSuccess() const = 0;
    virtual QString knowledgeBaseReadSuccessFunc(const QString& b, long long n) const = 0;
    virtual QString knowledgeBaseSearchResultsFunc(const QString& b, long long n, double x) const = 0;
    virtual QString knowledgeBaseSearchFailedFunc(const QString& b, const QString& e) const = 0;
    virtual QString knowledgeBaseSearchResultsRowFunc(long long i, const QString& p, double x) const = 0;
    virtual QString knowledgeBaseSearchResultsFiltedFunc(long long n, long long m) const = 0;
    virtual QString knowledgeBaseSearchResultsNotFoundFunc(double x) const = 0;
    virtual QString knowledgeBaseSearchResultsTopResultFunc(double x) const = 0;
    virtual QString knowledgeBaseSearchFailedByUserMessageEmpty() const = 0;
    virtual QString knowledgeBaseSearchFailedByError(const QString& e) const = 0;
    virtual QString knowledgeBaseSearchFailedByNoKnowledgeBooks() const = 0;
    virtual QString knowledgeBaseSearchResultsNotFound() const = 0;
    virtual QString knowledgeBaseSearchFailedByTokenLimit() const = 0;
    virtual QString knowledgeBaseSearchFailedByVectorizationService() const = 0;

    // A real number in its shortest decimal form with at least one decimal (1 -> "1.0").
    static QString realText(double x);
    // Language codes the tables exist for.
    static bool isSupported(const QString& languageCode);
};

class AppLocalizationsEn;
class AppLocalizationsZh;

// A new table for "en" or "zh"; throws std::invalid_argument for any other language.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QString& languageCode);

#pragma once
#include "core/common/Json.h"

#include <QString>
#include <QStringList>

// What the role editor holds while a role is open: every text as typed, the greeting boxes in
// order, and picture and video references already in their stored form ("rel://", "file://",
// or a web address for videos). Empty references mean "not set".
struct RoleForm {
    QString name;
    QString avatar;
    QString desp;
    QString firstMessage;
    QString languageParams;
    QString personality;
    QString scenario;
    QString mesExample;
    QString systemPrompt;
    QString postHistoryInstructions;
    QStringList alternateGreetings; // the boxes' texts, as typed
    QString creatorNotes;
    QStringList enabledKnowledgeBooks;
    double similarityThreshold = 0.5;
    QString maxRecallCount = QStringLiteral("5");
    QString speechContentFilter = QStringLiteral("outside_brackets");
    bool regexEnabled = false;
    QString regexSettingsJson = QStringLiteral("[]");
    QString background;
    QString idleVideo;
    QString talkingVideo;
    QString importedImage; // input only: a picture an importer handed over, never written
    Json cardExtras = Json::object(); // from `card_extras`; the record keeps the text itself

    // The state an editor opens with for `initial` (null or empty: a new role).
    static RoleForm fromRole(const Json& initial);
};

// A role is one flat JSON object of text values (see the key list below), stored in the
// preference `role_configs` as one array. The role editor is the one writer of a complete
// record; these helpers hold the reading rules every consumer shares.
class RoleConfig {
public:
    // The keys in the order the editor writes them.
    static constexpr const char* kId = "id";
    static constexpr const char* kName = "name";
    static constexpr const char* kAvatar = "avatar";
    static constexpr const char* kDesp = "desp";
    static constexpr const char* kFirstMessage = "first_message";
    static constexpr const char* kLanguageParams = "language_params";
    static constexpr const char* kPersonality = "personality";
    static constexpr const char* kScenario = "scenario";
    static constexpr const char* kMesExample = "mes_example";
    static constexpr const char* kSystemPrompt = "system_prompt";
    static constexpr const char* kPostHistoryInstructions = "post_history_instructions";
    static constexpr const char* kAlternateGreetings = "alternate_greetings";
    static constexpr const char* kCreatorNotes = "creator_notes";
    static constexpr const char* kEnabledKnowledgeBooks = "enabled_knowledge_books";
    static constexpr const char* kSimilarityThreshold = "similarity_threshold";
    static constexpr const char* kMaxRecallCount = "max_recall_count";
    static constexpr const char* kSpeechContentFilter = "speech_content_filter";
    static constexpr const char* kRegexEnabled = "regex_enabled";
    static constexpr const char* kRegexSettingsJson = "regex_settings_json";
    static constexpr const char* kIsPinned = "is_pinned";
    static constexpr const char* kBackground = "background";
    static constexpr const char* kIdleVideo = "idle_video";
    static constexpr const char* kTalkingVideo = "talking_video";
    static constexpr const char* kImportedImage = "imported_image";
    // The members of an imported card's `data` the role has no field for (tags, creator,
    // character_version, extensions, world book, anything a peer wrote), as compact JSON text;
    // written back into every card exported from the role.
    static constexpr const char* kCardExtras = "card_extras";
    // Written by other features or by older versions.
    static constexpr const char* kHeaderImage = "headerImage";
    static constexpr const char* kStandingVideo = "standing_video";
    static constexpr const char* kLegacyRegexEnabled = "regexEnabled";
    static constexpr const char* kLegacyRegexSettings = "regexSettings";

    static constexpr const char* kGreetingSeparator = "|||";
    static constexpr double kDefaultSimilarityThreshold = 0.5;
    static constexpr int kDefaultMaxRecallCount = 5;

    // The 24 keys the editor manages itself (never copied over from an initial record).
    static const QStringList& managedKeys();
    // Older keys that shadow a managed key for readers; the editor's record drops them.
    static const QStringList& legacyKeys();

    // The record the editor hands over: the 20 fixed keys, every other non-empty key of
    // `initial`, then background and videos when set.
    static Json buildConfig(const Json& initial, const RoleForm& form, const QString& newIdIfNone = QString());

    // A version-4 UUID in its 36-character lower-case form.
    static QString newId();

    // Readers. A missing key reads as empty unless said otherwise.
    static QString text(const Json& role, const char* key);
    static bool isPinned(const Json& role);
    // The number in the threshold, 0.5 when it does not parse.
    static double similarityThreshold(const Json& role);
    static int maxRecallCount(const Json& role);
    static QString speechContentFilter(const Json& role);
    // What the chat engine applies: the older keys first when a role carries them.
    static bool regexEnabled(const Json& role);
    static QString regexSettingsJson(const Json& role);
    static QString idleVideo(const Json& role);
    static QStringList enabledKnowledgeBooks(const Json& role);
    // The greetings as the chat offers them: a list, or a text split at "|||" when it holds
    // one and at line breaks otherwise; blank entries dropped.
    static QStringList alternateGreetings(const Json& role);

    // The greeting boxes an editor shows for a stored value; one empty box when none.
    static QStringList greetingBoxesFromStored(const QString& stored);
    // Boxes after a replacement: trimmed, blanks dropped, one empty box when none remains.
    static QStringList greetingBoxes(const QStringList& texts);
    // The boxes' texts trimmed with the empty ones left out.
    static QStringList greetingsAsList(const QStringList& boxes);

    // Shortest decimal text that reads back as the same number, always with a fraction digit.
    static QString formatThreshold(double value);
};

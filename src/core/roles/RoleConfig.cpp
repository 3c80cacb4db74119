/*
 * Translates between a role's flat JSON record and the form the editor works on.
 * RoleForm::fromRole runs a record through the readers, which settle defaults and let older keys
 * win over current ones, and buildConfig turns the form back into a fresh record. buildConfig also
 * needs the record the form was opened from, because the id, the pin and keys the form does not
 * manage come from there. The greeting helpers convert between the stored text, the editor's boxes
 * and the list the chat offers.
 */
#include "core/roles/RoleConfig.h"

#include <QLocale>
#include <QUuid>
#include <cmath>

namespace {
// The prefix test is case-sensitive. A web address or a bare path fails it, and fromRole then
// leaves that picture unset.
bool isStoredFileReference(const QString& v)
{
    return v.startsWith(QLatin1String("file://")) || v.startsWith(QLatin1String("rel://"));
}

// An older key counts as present only when it carries text, so an empty one does not hide the
// current key.
bool hasNonEmpty(const Json& role, const char* key)
{
    return !RoleConfig::text(role, key).isEmpty();
}
}

// buildConfig skips these keys when it copies the rest of the initial record. A key the form
// writes must be listed here, or the copy would put the old value back over the edited one. The
// imported image is listed but not written, so it drops out of the record, while the header image
// and card extras are absent and pass through.
const QStringList& RoleConfig::managedKeys()
{
    static const QStringList keys{
        kId, kName, kAvatar, kDesp, kFirstMessage, kLanguageParams, kPersonality, kScenario,
        kMesExample, kSystemPrompt, kPostHistoryInstructions, kAlternateGreetings, kCreatorNotes,
        kEnabledKnowledgeBooks, kSimilarityThreshold, kMaxRecallCount, kSpeechContentFilter,
        kRegexEnabled, kRegexSettingsJson, kIsPinned, kBackground, kIdleVideo, kTalkingVideo,
        kImportedImage};
    return keys;
}

// Readers look at these first, so a record that kept them would override what was just edited.
// fromRole has already folded their values into the form by then.
const QStringList& RoleConfig::legacyKeys()
{
    static const QStringList keys{kLegacyRegexEnabled, kLegacyRegexSettings, kStandingVideo};
    return keys;
}

QString RoleConfig::newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

QString RoleConfig::text(const Json& role, const char* key)
{
    return jsonString(role, key);
}

// Exact match: "True" or "1" reads as not pinned.
bool RoleConfig::isPinned(const Json& role)
{
    return text(role, kIsPinned) == QLatin1String("true");
}

double RoleConfig::similarityThreshold(const Json& role)
{
    bool ok = false;
    const double v = text(role, kSimilarityThreshold).trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? v : kDefaultSimilarityThreshold;
}

int RoleConfig::maxRecallCount(const Json& role)
{
    bool ok = false;
    // Whole numbers only: "5.5" falls back to the default, while "0" and "-3" parse and are
    // returned as they are.
    const int v = text(role, kMaxRecallCount).trimmed().toInt(&ok);
    return ok ? v : kDefaultMaxRecallCount;
}

QString RoleConfig::speechContentFilter(const Json& role)
{
    const QString v = text(role, kSpeechContentFilter);
    return v.isEmpty() ? QStringLiteral("outside_brackets") : v;
}

bool RoleConfig::regexEnabled(const Json& role)
{
    // The older key decides even when it says no: "false" there beats "true" under the current
    // key.
    const char* key = hasNonEmpty(role, kLegacyRegexEnabled) ? kLegacyRegexEnabled : kRegexEnabled;
    return text(role, key).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

QString RoleConfig::regexSettingsJson(const Json& role)
{
    // The older rules may be a real JSON array instead of text. An empty array still counts as
    // set, so it gives "[]" and hides the current key.
    if (role.is_object()) {
        auto it = role.find(kLegacyRegexSettings);
        if (it != role.end() && it->is_array()) return qs(it->dump());
    }
    if (hasNonEmpty(role, kLegacyRegexSettings)) return text(role, kLegacyRegexSettings);
    return text(role, kRegexSettingsJson);
}

QString RoleConfig::idleVideo(const Json& role)
{
    return hasNonEmpty(role, kStandingVideo) ? text(role, kStandingVideo) : text(role, kIdleVideo);
}

QStringList RoleConfig::enabledKnowledgeBooks(const Json& role)
{
    return text(role, kEnabledKnowledgeBooks).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

QStringList RoleConfig::alternateGreetings(const Json& role)
{
    QStringList raw;
    if (role.is_object()) {
        auto it = role.find(kAlternateGreetings);
        if (it != role.end() && it->is_array()) {
            for (const auto& e : *it) raw << jsonToString(e);
        } else {
            // The separator takes precedence so that a greeting may contain line breaks:
            // "Hi|||Yo\nthere" gives "Hi" and "Yo\nthere", not three entries.
            const QString v = text(role, kAlternateGreetings);
            raw = v.contains(QLatin1String(kGreetingSeparator)) ? v.split(QLatin1String(kGreetingSeparator))
                                                                : v.split(QLatin1Char('\n'));
        }
    }
    QStringList out;
    // Trimming only decides whether an entry is blank; the kept text retains its outer spaces,
    // unlike in greetingsAsList.
    for (const QString& g : raw) {
        if (!g.trimmed().isEmpty()) out << g;
    }
    return out;
}

QStringList RoleConfig::greetingsAsList(const QStringList& boxes)
{
    QStringList out;
    for (const QString& b : boxes) {
        const QString t = b.trimmed();
        if (!t.isEmpty()) out << t;
    }
    return out;
}

QStringList RoleConfig::greetingBoxes(const QStringList& texts)
{
    QStringList out = greetingsAsList(texts);
    // The editor needs a box to type into, so the list is never empty.
    if (out.isEmpty()) out << QString();
    return out;
}

QStringList RoleConfig::greetingBoxesFromStored(const QString& stored)
{
    if (stored.isEmpty()) return {QString()};
    if (stored.contains(QLatin1String(kGreetingSeparator))) return greetingBoxes(stored.split(QLatin1String(kGreetingSeparator)));
    return greetingBoxes(stored.split(QLatin1Char('\n')));
}

QString RoleConfig::formatThreshold(double value)
{
    // Fixed notation avoids exponents. 0.35 gives "0.35", and 1 gives "1", which the next step
    // turns into "1.0"; a value that is not finite gets no suffix.
    QString s = QString::number(value, 'f', QLocale::FloatingPointShortest);
    if (!s.contains(QLatin1Char('.')) && std::isfinite(value)) s += QLatin1String(".0");
    return s;
}

RoleForm RoleForm::fromRole(const Json& initial)
{
    RoleForm f;
    // A new role keeps the defaults of the struct and only needs its first greeting box.
    if (!initial.is_object() || initial.empty()) {
        f.alternateGreetings = {QString()};
        return f;
    }
    using R = RoleConfig;
    f.name = R::text(initial, R::kName);
    f.desp = R::text(initial, R::kDesp);
    f.firstMessage = R::text(initial, R::kFirstMessage);
    f.languageParams = R::text(initial, R::kLanguageParams);
    f.personality = R::text(initial, R::kPersonality);
    f.scenario = R::text(initial, R::kScenario);
    f.mesExample = R::text(initial, R::kMesExample);
    f.systemPrompt = R::text(initial, R::kSystemPrompt);
    f.postHistoryInstructions = R::text(initial, R::kPostHistoryInstructions);
    f.creatorNotes = R::text(initial, R::kCreatorNotes);
    f.alternateGreetings = R::greetingBoxesFromStored(R::text(initial, R::kAlternateGreetings));
    f.speechContentFilter = R::speechContentFilter(initial);
    f.enabledKnowledgeBooks = R::enabledKnowledgeBooks(initial);
    f.similarityThreshold = R::similarityThreshold(initial);
    // Kept as text, unlike the int the reader gives, so the editor shows what is stored: "abc"
    // stays "abc" here, while maxRecallCount would answer 5. The default applies only when the key
    // is missing.
    f.maxRecallCount = initial.contains(R::kMaxRecallCount) ? R::text(initial, R::kMaxRecallCount)
                                                            : QString::number(R::kDefaultMaxRecallCount);
    f.importedImage = R::text(initial, R::kImportedImage);
    // Text that does not parse, or parses to something other than an object, leaves the extras as
    // an empty object.
    const Json extras = parseJsonOr(R::text(initial, R::kCardExtras), Json::object());
    if (extras.is_object()) f.cardExtras = extras;
    // A picture handed over by an importer takes the place of both stored pictures, so these are
    // read only without one.
    if (f.importedImage.isEmpty()) {
        const QString avatar = R::text(initial, R::kAvatar);
        const QString background = R::text(initial, R::kBackground);
        if (isStoredFileReference(avatar)) f.avatar = avatar;
        if (isStoredFileReference(background)) f.background = background;
    }
    // The editor shows what the chat actually plays and applies, older keys included, so that
    // saving (which drops those keys) keeps the role behaving as it did.
    f.idleVideo = R::idleVideo(initial);
    f.talkingVideo = R::text(initial, R::kTalkingVideo);
    if (hasNonEmpty(initial, R::kLegacyRegexEnabled)) {
        f.regexEnabled = R::regexEnabled(initial);
    } else {
        f.regexEnabled = R::text(initial, R::kRegexEnabled) == QLatin1String("true");
    }
    // With no rules under either key the form still holds a valid JSON list.
    const QString rules = R::regexSettingsJson(initial);
    f.regexSettingsJson = rules.isEmpty() ? QStringLiteral("[]") : rules;
    return f;
}

Json RoleConfig::buildConfig(const Json& initial, const RoleForm& form, const QString& newIdIfNone)
{
    const bool hasInitial = initial.is_object();
    QString id = hasInitial ? text(initial, kId) : QString();
    // The record's own id is kept so that an edit stays the same role. Without one, each call
    // draws a new id unless the caller supplies it, so two builds of the same new role differ.
    if (id.isEmpty()) id = newIdIfNone.isEmpty() ? newId() : newIdIfNone;

    Json r = Json::object();
    r[kId] = ss(id);
    r[kName] = ss(form.name);
    r[kAvatar] = ss(form.avatar);
    r[kDesp] = ss(form.desp);
    r[kFirstMessage] = ss(form.firstMessage);
    r[kLanguageParams] = ss(form.languageParams);
    r[kPersonality] = ss(form.personality);
    r[kScenario] = ss(form.scenario);
    r[kMesExample] = ss(form.mesExample);
    r[kSystemPrompt] = ss(form.systemPrompt);
    r[kPostHistoryInstructions] = ss(form.postHistoryInstructions);
    // Boxes " Hi ", "" and "Yo" are stored as "Hi|||Yo".
    r[kAlternateGreetings] = ss(greetingsAsList(form.alternateGreetings).join(QLatin1String(kGreetingSeparator)));
    r[kCreatorNotes] = ss(form.creatorNotes);
    r[kEnabledKnowledgeBooks] = ss(form.enabledKnowledgeBooks.join(QLatin1Char(',')));
    r[kSimilarityThreshold] = ss(formatThreshold(form.similarityThreshold));
    r[kMaxRecallCount] = ss(form.maxRecallCount);
    r[kSpeechContentFilter] = ss(form.speechContentFilter);
    r[kRegexEnabled] = form.regexEnabled ? "true" : "false";
    r[kRegexSettingsJson] = ss(form.regexSettingsJson.isEmpty() ? QStringLiteral("[]") : form.regexSettingsJson);
    // The form has no pin field, so the state is carried over from the initial record; a missing
    // or null value becomes "false".
    r[kIsPinned] = hasInitial && initial.contains(kIsPinned) && !initial[kIsPinned].is_null()
                       ? ss(text(initial, kIsPinned))
                       : std::string("false");

    // Carries over what other features stored in the role. Nulls and empty strings are left out,
    // but false, 0 and empty lists are kept. Managed keys must be skipped here because the form's
    // values are already in place.
    if (hasInitial) {
        for (auto it = initial.begin(); it != initial.end(); ++it) {
            const QString key = qs(it.key());
            if (managedKeys().contains(key) || legacyKeys().contains(key)) continue;
            if (it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty())) continue;
            r[it.key()] = *it;
        }
    }
    // These three are written only when set. As the loop above skipped their old values, clearing
    // one in the form removes its key from the record.
    if (!form.background.isEmpty()) r[kBackground] = ss(form.background);
    if (!form.idleVideo.isEmpty()) r[kIdleVideo] = ss(form.idleVideo);
    if (!form.talkingVideo.isEmpty()) r[kTalkingVideo] = ss(form.talkingVideo);
    return r;
}

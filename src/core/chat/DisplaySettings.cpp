/*
 * Maps display settings between a typed struct and the JSON keys of a chat record. One table pairs
 * each key with a struct member, and reading, writing and key listing all go through it, so the
 * member's type decides which JSON values are accepted. Two separate key lists fix the order in
 * which saved defaults and new records are written. The two text opacities stand outside the table
 * and are written as the constant 1.0.
 */
#include "core/chat/DisplaySettings.h"

#include "core/chat/ChatRecord.h"
#include "core/l10n/Tx.h"

#include <array>
#include <cmath>
#include <cstring>

namespace {

using Member = std::variant<double DisplaySettings::*, bool DisplaySettings::*, std::uint32_t DisplaySettings::*,
                            QString DisplaySettings::*>;

// One row of the key table. The variant holds a pointer to member, and std::visit on it picks the
// conversion at compile time. A new setting therefore needs a row here, a larger array size, and
// an entry in each order list whose output should contain it.
struct Field {
    // Must match the key in stored records exactly: a renamed key makes existing values read as
    // absent.
    const char* key;
    Member member;
};

using D = DisplaySettings;

// Every kept display key, in the order a new chat's record lists them (the base keys of the
// new-chat dialog first, then its display block).
const std::array<Field, 48> kFields = {{
    {"chat_display_ratio", &D::chatDisplayRatio},
    {"allow_new_topic", &D::allowNewTopic},
    {"background_opacity", &D::backgroundOpacity},
    {"show_role_avatar", &D::showRoleAvatar},
    {"show_mask_avatar", &D::showMaskAvatar},
    {"show_role_name", &D::showRoleName},
    {"show_status_bar", &D::showStatusBar},
    {"concise_input_mode", &D::conciseInputMode},
    {"auto_launch_livepage", &D::autoLaunchLivepage},
    {"font_size", &D::fontSize},
    {"user_bubble_color", &D::userBubbleColor},
    {"user_bubble_opacity", &D::userBubbleOpacity},
    {"role_bubble_color", &D::roleBubbleColor},
    {"role_bubble_opacity", &D::roleBubbleOpacity},
    {"use_custom_user_bubble_color", &D::useCustomUserBubbleColor},
    {"use_custom_role_bubble_color", &D::useCustomRoleBubbleColor},
    {"user_text_color", &D::userTextColor},
    {"role_text_color", &D::roleTextColor},
    {"use_custom_user_text_color", &D::useCustomUserTextColor},
    {"use_custom_role_text_color", &D::useCustomRoleTextColor},
    {"user_italic_text_color", &D::userItalicTextColor},
    {"user_bold_text_color", &D::userBoldTextColor},
    {"use_custom_user_italic_text_color", &D::useCustomUserItalicTextColor},
    {"use_custom_user_bold_text_color", &D::useCustomUserBoldTextColor},
    {"role_italic_text_color", &D::roleItalicTextColor},
    {"role_bold_text_color", &D::roleBoldTextColor},
    {"use_custom_role_italic_text_color", &D::useCustomRoleItalicTextColor},
    {"use_custom_role_bold_text_color", &D::useCustomRoleBoldTextColor},
    {"user_blockquote_background_color", &D::userBlockquoteBackgroundColor},
    {"role_blockquote_background_color", &D::roleBlockquoteBackgroundColor},
    {"use_custom_user_blockquote_background_color", &D::useCustomUserBlockquoteBackgroundColor},
    {"use_custom_role_blockquote_background_color", &D::useCustomRoleBlockquoteBackgroundColor},
    {"user_nickname_background_color", &D::userNicknameBackgroundColor},
    {"role_nickname_background_color", &D::roleNicknameBackgroundColor},
    {"use_custom_user_nickname_background_color", &D::useCustomUserNicknameBackgroundColor},
    {"use_custom_role_nickname_background_color", &D::useCustomRoleNicknameBackgroundColor},
    {"user_normal_text_font", &D::userNormalTextFont},
    {"user_italic_text_font", &D::userItalicTextFont},
    {"user_bold_text_font", &D::userBoldTextFont},
    {"use_custom_user_normal_text_font", &D::useCustomUserNormalTextFont},
    {"use_custom_user_italic_text_font", &D::useCustomUserItalicTextFont},
    {"use_custom_user_bold_text_font", &D::useCustomUserBoldTextFont},
    {"role_normal_text_font", &D::roleNormalTextFont},
    {"role_italic_text_font", &D::roleItalicTextFont},
    {"role_bold_text_font", &D::roleBoldTextFont},
    {"use_custom_role_normal_text_font", &D::useCustomRoleNormalTextFont},
    {"use_custom_role_italic_text_font", &D::useCustomRoleItalicTextFont},
    {"use_custom_role_bold_text_font", &D::useCustomRoleBoldTextFont},
}};

// These keys have no member and no table row, so value() answers for them by name and setValue()
// refuses them.
constexpr const char* kUserTextOpacity = "user_text_opacity";
constexpr const char* kRoleTextOpacity = "role_text_opacity";

// A linear scan comparing the text, not the pointers, so a key from any buffer works. Null means
// that the key is not in the table.
const Field* findField(const char* key)
{
    for (const Field& f : kFields)
        if (std::strcmp(f.key, key) == 0) return &f;
    return nullptr;
}

// The JSON type follows the member type: a double stays a real, a colour becomes an unsigned
// integer and a bool a boolean.
Json fieldValue(const DisplaySettings& d, const Field& f)
{
    return std::visit(
        [&](auto member) -> Json {
            using T = std::decay_t<decltype(d.*member)>;
            // Text is the one member type that needs converting before JSON can hold it.
            if constexpr (std::is_same_v<T, QString>) return Json(ss(d.*member));
            else return Json(d.*member);
        },
        f.member);
}

// Returns false and leaves the member as it was when the JSON value has the wrong type, so a
// caller can apply it over defaults without checking first.
bool setField(DisplaySettings& d, const Field& f, const Json& v)
{
    return std::visit(
        [&](auto member) -> bool {
            using T = std::decay_t<decltype(d.*member)>;
            if constexpr (std::is_same_v<T, double>) {
                // Whole numbers are accepted too: a stored 16 reads as 16.0.
                if (!v.is_number()) return false;
                const double x = v.get<double>();
                // NaN and infinity are refused, so a real taken from JSON is finite.
                if (!std::isfinite(x)) return false;
                d.*member = x;
            } else if constexpr (std::is_same_v<T, bool>) {
                // No coercion: 1 and "true" are both refused and the default stays.
                if (!v.is_boolean()) return false;
                d.*member = v.get<bool>();
            } else if constexpr (std::is_same_v<T, std::uint32_t>) {
                if (!v.is_number()) return false;
                // Colours written by other tools may come back signed or as reals: the low 32
                // bits are the ARGB value either way.
                const long long x = v.is_number_float() ? static_cast<long long>(v.get<double>()) : v.get<long long>();
                // For example, a signed -16777216 becomes 4278190080, which is 0xFF000000, opaque
                // black.
                d.*member = static_cast<std::uint32_t>(x & 0xFFFFFFFFLL);
            } else {
                if (!v.is_string()) return false;
                d.*member = qs(v.get_ref<const std::string&>());
            }
            return true;
        },
        f.member);
}

// "Save as default" lists the keys in this order (allow_new_topic comes late).
const QStringList kDefaultsOrder = {
    "chat_display_ratio", "background_opacity", "concise_input_mode", "auto_launch_livepage", "show_role_avatar",
    "show_mask_avatar", "show_role_name", "show_status_bar", "font_size", "user_bubble_color", "user_bubble_opacity",
    "role_bubble_color", "role_bubble_opacity", "use_custom_user_bubble_color", "use_custom_role_bubble_color",
    "user_text_color", "role_text_color", "use_custom_user_text_color", "use_custom_role_text_color",
    "user_italic_text_color", "user_bold_text_color", "use_custom_user_italic_text_color",
    "use_custom_user_bold_text_color", "role_italic_text_color", "role_bold_text_color",
    "use_custom_role_italic_text_color", "use_custom_role_bold_text_color", "user_blockquote_background_color",
    "role_blockquote_background_color", "use_custom_user_blockquote_background_color",
    "use_custom_role_blockquote_background_color", "user_nickname_background_color",
    "role_nickname_background_color", "use_custom_user_nickname_background_color",
    "use_custom_role_nickname_background_color", "allow_new_topic", "user_normal_text_font",
    "user_italic_text_font", "user_bold_text_font", "use_custom_user_normal_text_font",
    "use_custom_user_italic_text_font", "use_custom_user_bold_text_font", "role_normal_text_font",
    "role_italic_text_font", "role_bold_text_font", "use_custom_role_normal_text_font",
    "use_custom_role_italic_text_font", "use_custom_role_bold_text_font"};

// The display block of a new record after its base keys: font size, then bubbles, text
// colours with the two opacities beside them, quotes, names and fonts.
const QStringList kNewChatBlockTail = {
    "font_size", "user_bubble_color", "user_bubble_opacity", "role_bubble_color", "role_bubble_opacity",
    "use_custom_user_bubble_color", "use_custom_role_bubble_color", "user_text_color", kUserTextOpacity,
    "role_text_color", kRoleTextOpacity, "use_custom_user_text_color", "use_custom_role_text_color",
    "user_italic_text_color", "user_bold_text_color", "use_custom_user_italic_text_color",
    "use_custom_user_bold_text_color", "role_italic_text_color", "role_bold_text_color",
    "use_custom_role_italic_text_color", "use_custom_role_bold_text_color", "user_blockquote_background_color",
    "role_blockquote_background_color", "use_custom_user_blockquote_background_color",
    "use_custom_role_blockquote_background_color", "user_nickname_background_color",
    "role_nickname_background_color", "use_custom_user_nickname_background_color",
    "use_custom_role_nickname_background_color", "user_normal_text_font", "user_italic_text_font",
    "user_bold_text_font", "role_normal_text_font", "role_italic_text_font", "role_bold_text_font",
    "use_custom_user_normal_text_font", "use_custom_user_italic_text_font", "use_custom_user_bold_text_font",
    "use_custom_role_normal_text_font", "use_custom_role_italic_text_font", "use_custom_role_bold_text_font"};

} // namespace

// Starts from the struct's defaults and overlays each usable value of the record, so an absent,
// null or wrongly typed key costs only that one setting.
DisplaySettings DisplaySettings::fromRecord(const Json& record, ChatReader reader)
{
    DisplaySettings d;
    // Set before anything is read, so a stored show_role_avatar still overrides it and a record
    // that is not an object still gets the screen's default.
    if (reader == ChatReader::Screen) d.showRoleAvatar = true;
    if (!record.is_object()) return d;
    for (const Field& f : kFields) {
        auto it = record.find(f.key);
        if (it == record.end() || it->is_null()) continue;
        // The result is ignored on purpose of the fallback: a refused value leaves the default in
        // place.
        setField(d, f, *it);
    }
    if (reader == ChatReader::Screen) {
        // Looked up again because after the loop a stored false cannot be told from a default one.
        // With {"role_play_enabled": true} the screen gets false, with {} it gets true, and an
        // explicit boolean allow_new_topic is kept in either case.
        auto it = record.find(ChatRecord::kAllowNewTopic);
        if (it == record.end() || !it->is_boolean()) d.allowNewTopic = !jsonBool(record, ChatRecord::kRolePlayEnabled, false);
    }
    return d;
}

// Gives null for a key that is neither in the table nor one of the two text opacities.
Json DisplaySettings::value(const char* key) const
{
    if (std::strcmp(key, kUserTextOpacity) == 0 || std::strcmp(key, kRoleTextOpacity) == 0) return Json(1.0);
    const Field* f = findField(key);
    return f ? fieldValue(*this, *f) : Json();
}

// True only when the key is in the table and the value fits its member; otherwise nothing changes.
bool DisplaySettings::setValue(const char* key, const Json& v)
{
    const Field* f = findField(key);
    return f && setField(*this, *f, v);
}

// Writes every key of kDefaultsOrder, including those still at their default value, so the result
// is a full snapshot and not a list of differences. The text opacities are not part of that list.
Json DisplaySettings::toDefaultsJson() const
{
    Json out = Json::object();
    for (const QString& k : kDefaultsOrder) {
        const std::string key = ss(k);
        out[key] = value(key.c_str());
    }
    return out;
}

// Fills the display part of a new record, taking each value from the stored defaults when present
// and from the struct's own defaults otherwise. Neither chat_display_ratio nor allow_new_topic is
// written here, even if the stored defaults hold them. The order of the put calls matters, because
// new keys are appended to the record in that order.
void DisplaySettings::writeNewChatBlock(Json& record, const std::optional<Json>& stored)
{
    const DisplaySettings builtIn;
    const Json defaults = stored && stored->is_object() ? *stored : Json();
    // An empty stored object still counts as having defaults, which decides whether the two keys
    // further down are written. A stored value that is not an object counts as none.
    const bool haveDefaults = defaults.is_object();
    auto put = [&](const std::string& key, const Json& fallback) {
        Json v = fallback;
        if (haveDefaults) {
            auto it = defaults.find(key);
            // A null in the stored defaults is treated like an absent key and yields the fallback.
            if (it != defaults.end() && !it->is_null()) v = *it;
        }
        // Normalizing restores the number kind: a font_size saved as 16 goes into the record as
        // 16.0. Other types pass through unchecked, and fromRecord skips a mismatch when it reads
        // the record.
        record[key] = ChatRecord::normalizedValue(key.c_str(), v);
    };
    for (const char* key : {"background_opacity", "show_role_avatar", "show_mask_avatar", "show_role_name", "show_status_bar"})
        put(key, builtIn.value(key));
    // Without stored defaults these two keys are left out of the record, so a reader applies its
    // own default. With stored defaults they are written, as false where the defaults lack them.
    if (haveDefaults) {
        put("concise_input_mode", Json(false));
        put("auto_launch_livepage", Json(false));
    }
    for (const QString& k : kNewChatBlockTail) {
        const std::string key = ss(k);
        if (key == kUserTextOpacity || key == kRoleTextOpacity) record[key] = 1.0; // never taken from the defaults
        else put(key, builtIn.value(key.c_str()));
    }
}

QString DisplaySettings::ratioCaption(double ratio)
{
    // Only exactly 100 gets this caption. Other values lose their fraction, not rounded: 66.7
    // shows 66% and 99.9 shows 99%.
    if (ratio == 100.0) return tx("Chat occupies all screen space", "聊天占据全部屏幕空间");
    const int n = int(ratio);
    return tx("Chat occupies %1% of the screen space", "聊天占据 %1% 的屏幕空间").arg(n);
}

// The 48 table keys in table order, then the two text opacities, 50 in all. The list is built on
// the first call and shared afterwards.
const QStringList& DisplaySettings::allKeys()
{
    static const QStringList keys = [] {
        QStringList out;
        for (const Field& f : kFields) out << QString::fromLatin1(f.key);
        out << kUserTextOpacity << kRoleTextOpacity;
        return out;
    }();
    return keys;
}

// The keys that toDefaultsJson() writes, in the same order. Unlike allKeys(), it leaves out the
// text opacities.
const QStringList& DisplaySettings::defaultsKeys() { return kDefaultsOrder; }

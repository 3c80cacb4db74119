#pragma once
#include "core/common/Json.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <variant>

enum class ChatReader;

// How a conversation is drawn: the fifty display keys of a chat record. Colours are 32-bit
// ARGB integers (alpha in the top byte; QColor::fromRgba takes them as they are), ratios,
// opacities and the font size real numbers, fonts names ("Default" = the standard font).
// Every colour and font has a `use_custom_` flag: true when the user picked the value.
//
// The same keys, less the two text opacities (always 1.0, never kept), form the preference
// `default_display_settings`: the defaults the new-chat dialog writes into every new chat.
//
// Readers: DisplaySettings::fromRecord(record, reader). Writers go through ChatRecord or the
// helpers here, which keep the record's key order and write reals with a fraction (100.0).
struct DisplaySettings {
    static constexpr std::uint32_t kBlack = 0xFF000000u;
    static constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
    static constexpr std::uint32_t kBlue = 0xFF2196F3u; // Material blue 500
    static constexpr const char* kDefaultFont = "Default";

    double chatDisplayRatio = 50.0; // percent of the screen the chat occupies
    double backgroundOpacity = 1.0;
    double fontSize = 16.0;
    bool showRoleAvatar = false; // the chat screen reads an absent key as true
    bool showMaskAvatar = true;
    bool showRoleName = true;
    bool showStatusBar = true;
    bool conciseInputMode = false;
    bool autoLaunchLivepage = false;
    bool allowNewTopic = false; // the chat screen reads an absent key as !role_play_enabled

    std::uint32_t userBubbleColor = kBlack;
    bool useCustomUserBubbleColor = false;
    double userBubbleOpacity = 0.8;
    std::uint32_t roleBubbleColor = kBlue;
    bool useCustomRoleBubbleColor = false;
    double roleBubbleOpacity = 0.8;

    std::uint32_t userTextColor = kWhite;
    bool useCustomUserTextColor = false;
    std::uint32_t roleTextColor = kWhite;
    bool useCustomRoleTextColor = false;
    std::uint32_t userItalicTextColor = kWhite;
    bool useCustomUserItalicTextColor = false;
    std::uint32_t userBoldTextColor = kWhite;
    bool useCustomUserBoldTextColor = false;
    std::uint32_t roleItalicTextColor = kWhite;
    bool useCustomRoleItalicTextColor = false;
    std::uint32_t roleBoldTextColor = kWhite;
    bool useCustomRoleBoldTextColor = false;
    std::uint32_t userBlockquoteBackgroundColor = kBlack;
    bool useCustomUserBlockquoteBackgroundColor = false;
    std::uint32_t roleBlockquoteBackgroundColor = kBlack;
    bool useCustomRoleBlockquoteBackgroundColor = false;
    std::uint32_t userNicknameBackgroundColor = kBlack;
    bool useCustomUserNicknameBackgroundColor = false;
    std::uint32_t roleNicknameBackgroundColor = kBlack;
    bool useCustomRoleNicknameBackgroundColor = false;

    QString userNormalTextFont = kDefaultFont;
    bool useCustomUserNormalTextFont = false;
    QString userItalicTextFont = kDefaultFont;
    bool useCustomUserItalicTextFont = false;
    QString userBoldTextFont = kDefaultFont;
    bool useCustomUserBoldTextFont = false;
    QString roleNormalTextFont = kDefaultFont;
    bool useCustomRoleNormalTextFont = false;
    QString roleItalicTextFont = kDefaultFont;
    bool useCustomRoleItalicTextFont = false;
    QString roleBoldTextFont = kDefaultFont;
    bool useCustomRoleBoldTextFont = false;

    bool operator==(const DisplaySettings&) const = default;

    // The values a reader assumes for `record` (absent or null keys take the defaults above;
    // the chat screen's own defaults for show_role_avatar and allow_new_topic with
    // ChatReader::Screen). Values of the wrong kind count as absent.
    static DisplaySettings fromRecord(const Json& record, ChatReader reader);

    // The value of one display key as it is written (reals as reals, colours as integers);
    // null for a key that is not a display key. The two text opacities give 1.0.
    Json value(const char* key) const;
    // Sets one display key from a JSON value (numbers of either kind, booleans, texts);
    // false when the key is not a display key or the value has the wrong kind.
    bool setValue(const char* key, const Json& v);

    // The 48 keys of `default_display_settings`, in the order "Save as default" writes them.
    Json toDefaultsJson() const;

    // The display block of a new chat into `record` (the new-chat dialog): every display key
    // but chat_display_ratio and allow_new_topic, in the order of a new record, each from
    // `stored` (the parsed `default_display_settings`) when it has the key, else the built-in
    // default; concise_input_mode and auto_launch_livepage only when `stored` exists. Keys the
    // record already has keep their place.
    static void writeNewChatBlock(Json& record, const std::optional<Json>& stored);

    // The caption under a display-ratio slider (the integer part of the ratio, in the UI
    // language): "Chat occupies all screen space" at exactly 100.
    static QString ratioCaption(double ratio);

    // All fifty keys.
    static const QStringList& allKeys();
    // The 48 keys of the preference, in its order.
    static const QStringList& defaultsKeys();
};

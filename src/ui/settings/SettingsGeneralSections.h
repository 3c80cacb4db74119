#pragma once
#include "core/common/Json.h"

#include <QWidget>
#include <functional>

class QComboBox;
class QCheckBox;
class QHBoxLayout;
class QVBoxLayout;

// The Settings tab's sections other than the API deck: UI language, theme colour, window
// option and the entries to the other settings pages. Built again on every redraw of the tab.
class SettingsGeneralSections {
public:
    struct State {
        bool* advancedExpanded;
        bool* alwaysOnTop;
        std::function<void()> redraw; // rebuilds the sections
    };
    static QWidget* languageSection(QWidget* page);
    static QWidget* themeSection(QWidget* page);
    static QWidget* windowSection(QWidget* page, State state);
    static QWidget* otherSection(QWidget* page, State state);

    // The shown mask of the Mask List entry: the first active one with a name.
    static std::optional<Json> shownMask();
    // The chip's remove button: the mask with the shown mask's id is no longer active.
    static void removeMaskChip(const Json& shown);

    // Chat Settings: the eight values as the dialog takes them, and its save.
    struct ChatSettings {
        std::optional<QString> systemPrompt;
        int historyCount, maxTokens;
        bool enableTemperature;
        double temperature;
        int groupHistoryCount, groupMaxTokens, pageSize;
    };
    static ChatSettings readChatSettings();
    static void saveChatSettings(const ChatSettings& s);
    // The global chat settings dialog; the prompt subsystem installs it.
    static std::function<void(QWidget* context, const ChatSettings& values, std::function<void(ChatSettings)> onSave)>& chatConfigDialog();
    // The address of the user guide.
    static QString userGuideUrl();
};

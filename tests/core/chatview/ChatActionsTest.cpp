/*
 * Checks which chat actions a record makes available, which of them appear as pinned buttons, and
 * how they are labelled. A record is turned into a Context, and menuEntries and pinnedButtons
 * derive their ids from it. Pins are a plain list of ids that togglePin takes and returns, so a
 * pin can stay stored while its button is hidden. Pins that pass from one check to the next build
 * on each other, and their order matters.
 */
#include "core/chatview/ChatActions.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {
// The second argument stays false throughout, so the results vary with the record alone.
ChatActions::Context context(const Json& record) { return ChatActions::Context::fromChatRecord(record, false); }
}

TEST(ChatActions, OfferedActionsFollowTheRecord)
{
    struct Case {
        const char* name;
        Json record;
        QStringList offeredExtras; // of memory, voice, autospeech, tool_test
    };
    // Speech needs a speech model as well as a role with language_params. The row with both models
    // but a bare role therefore offers nothing, and voice needs a recognition model on top.
    const Json voiceRole = {{"name", "R"}, {"language_params", {{"voice", "x"}}}};
    const std::vector<Case> cases = {
        {"plain chat", Json::object(), {}},
        {"memory on", {{"long_term_memory_enabled", true}}, {"memory"}},
        {"speech without recognition", {{"api", {{"speechModel", "tts-1"}}}, {"role", voiceRole}}, {"autospeech"}},
        {"speech and recognition", {{"api", {{"speechModel", "tts-1"}, {"asrModel", "whisper"}}}, {"role", voiceRole}},
         {"voice", "autospeech"}},
        {"role without a voice", {{"api", {{"speechModel", "tts-1"}, {"asrModel", "w"}}}, {"role", {{"name", "R"}}}}, {}},
        {"agent mode as text 1", {{"api", {{"agentMode", "1"}}}}, {"tool_test"}},
        {"agent mode as bool", {{"api", {{"agentMode", true}}}}, {"tool_test"}},
        {"agent mode off", {{"api", {{"agentMode", "false"}}}}, {}},
    };
    // Entries that every record must offer. They are taken out before the comparison so that each
    // row lists just what its record adds.
    const QStringList always{"management", "newtopic", "search", "prompts", "livepage", "eventbook", "share", "feedback", "debug"};
    for (const Case& c : cases) {
        const QStringList entries = ChatActions::menuEntries(context(c.record));
        // Collected in menu order, so the comparison also checks that voice comes before
        // autospeech.
        QStringList extras;
        for (const QString& id : entries)
            if (!always.contains(id)) extras << id;
        EXPECT_EQ(extras, c.offeredExtras) << c.name;
        for (const QString& id : always) EXPECT_TRUE(entries.contains(id)) << c.name << " " << id.toStdString();
    }
}

TEST(ChatActions, PinnedRowKeepsItsOwnOrder)
{
    const ChatActions::Context plain = context(Json::object());
    EXPECT_EQ(ChatActions::pinnedButtons(ChatActions::defaultPins(), plain),
              (QStringList{"feedback", "search", "prompts", "eventbook", "share", "management"}));
    // Unpinning and pinning again moves the id to the end of the stored list, not of the row.
    QStringList pins = ChatActions::togglePin(ChatActions::defaultPins(), "feedback");
    pins = ChatActions::togglePin(pins, "feedback");
    EXPECT_EQ(pins.last(), "feedback");
    EXPECT_EQ(ChatActions::pinnedButtons(pins, plain).first(), "feedback");
    // "debug" lands between chat management and auto speech.
    Json speech = {{"api", {{"speechModel", "tts"}}}, {"role", {{"language_params", "zh"}}}};
    pins = ChatActions::togglePin(ChatActions::togglePin(pins, "debug"), "autospeech");
    // Skips feedback, search, prompts and eventbook, the four buttons ahead of the part under
    // test.
    EXPECT_EQ(ChatActions::pinnedButtons(pins, context(speech)).mid(4),
              (QStringList{"share", "management", "debug", "autospeech"}));
    // A pinned tool test and an unknown id stay stored but show no button.
    pins = ChatActions::togglePin(ChatActions::togglePin(pins, "tool_test"), "bogus");
    EXPECT_TRUE(pins.contains("tool_test") && pins.contains("bogus"));
    EXPECT_FALSE(ChatActions::pinnedButtons(pins, context({{"api", {{"agentMode", "true"}}}})).contains("tool_test"));
    // A pinned memory button comes and goes with long-term memory.
    pins = ChatActions::togglePin(pins, "memory");
    // The same stored pins are read against two records: visibility is worked out on each call and
    // does not alter the list.
    EXPECT_FALSE(ChatActions::pinnedButtons(pins, plain).contains("memory"));
    EXPECT_TRUE(ChatActions::pinnedButtons(pins, context({{"long_term_memory_enabled", true}})).contains("memory"));
}

TEST(ChatActions, TitlesTooltipsAndStoredPins)
{
    EXPECT_EQ(ChatActions::title("search"), "Search");
    EXPECT_EQ(ChatActions::tooltip("search", false), "Search message");
    EXPECT_EQ(ChatActions::tooltip("management", false), "Chat Management");
    // The flag selects the wording and the icon of autospeech; true gives the "Off" text.
    EXPECT_EQ(ChatActions::tooltip("autospeech", true), "Auto Speech Off");
    EXPECT_EQ(ChatActions::tooltip("autospeech", false), "Auto Speech On");
    EXPECT_NE(ChatActions::icon("autospeech", true), ChatActions::icon("autospeech", false));
    // An unknown id gets the title and icon of management instead of an empty result.
    EXPECT_EQ(ChatActions::title("nonsense"), "Chat Management");
    EXPECT_EQ(ChatActions::icon("nonsense", false), ChatActions::icon("management", false));
    EXPECT_EQ(ChatActions::toggleIconsTitle(true), "Hide Top Icons");
    EXPECT_EQ(ChatActions::toggleIconsTitle(false), "Show Top Icons");

    // An absent key gives an empty optional, which tells a record that never stored pins from one
    // that did. Entries that are not text are converted, so the number 5 becomes "5".
    EXPECT_FALSE(ChatActions::storedPins(Json::object()).has_value());
    EXPECT_EQ(*ChatActions::storedPins({{"pinned_buttons", Json::array({"search", 5})}}), (QStringList{"search", "5"}));
}

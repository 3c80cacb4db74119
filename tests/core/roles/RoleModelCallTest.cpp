/*
 * Checks the two steps around a model call for roles: choosing the API configuration to use, and
 * turning the model's reply into a JSON object or a KivelError.
 */
#include "core/roles/RoleModelCall.h"

#include "core/common/KivelError.h"

#include <gtest/gtest.h>

TEST(RoleModelCall, ChoosesTheActiveConfigurationElseTheFirst)
{
    // isActive is stored as text, and the active entry stands second so that merely taking the
    // first would fail.
    const Json two = Json::array({Json{{"id", "a"}}, Json{{"id", "b"}, {"isActive", "true"}}});
    EXPECT_EQ(jsonString(RoleModelCall::chooseApiConfig(two), "id"), "b");
    const Json none = Json::array({Json{{"id", "a"}, {"isActive", "false"}}, Json{{"id", "b"}}});
    EXPECT_EQ(jsonString(RoleModelCall::chooseApiConfig(none), "id"), "a");
    EXPECT_TRUE(RoleModelCall::chooseApiConfig(Json::array()).empty());
}

TEST(RoleModelCall, OnlyJsonObjectRepliesAreTaken)
{
    // The code fence a model may put around its JSON is removed before parsing.
    EXPECT_EQ(jsonString(RoleModelCall::parseJsonObjectReply("```json\n{\"name\":\"X\"}\n```"), "name"), "X");
    for (const char* bad : {"[1,2]", "Sure! Here it is", "\"text\""}) {
        try {
            RoleModelCall::parseJsonObjectReply(bad);
            // Reached only when nothing was thrown, which would otherwise pass unnoticed.
            ADD_FAILURE() << bad;
        } catch (const KivelError& e) {
            EXPECT_TRUE(e.message().startsWith("AI return data format incorrect: ")) << bad;
        }
    }
}

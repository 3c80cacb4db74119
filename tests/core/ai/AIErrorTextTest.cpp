// The provider's own words come first in a failure the user reads; the technical text follows.
#include "core/ai/AIErrorText.h"

#include <gtest/gtest.h>

namespace {
// Everything that comes before the reply body. Cases append a body directly, so the message has to
// be found behind the lead-in, the request and the status.
const QString kGet = QStringLiteral("Failed to get model list: Unsuccessful response: GET https://api.example.com/v1/models: status code 401, body: ");
}

TEST(AIErrorText, FindsTheProviderMessageInTheShapesProvidersReply)
{
    // An empty message means that no words of the provider were found, as for an HTML page or JSON
    // that holds only a code. Some failures have no body at all; there the text after the address
    // or the status counts, such as "Connection refused".
    const struct {
        const char* name;
        QString failure;
        QString message;
    } cases[] = {
        {"OpenAI", kGet + R"({"error":{"message":"Incorrect API key provided: sk-ab***","type":"invalid_request_error","code":"invalid_api_key"}})",
         "Incorrect API key provided: sk-ab***"},
        {"Anthropic", kGet + R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})", "invalid x-api-key"},
        {"Gemini list", kGet + R"([{"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT"}}])",
         "API key not valid. Please pass a valid API key."},
        {"error as text", kGet + R"({"error":"Unauthorized"})", "Unauthorized"},
        {"Coze", kGet + R"({"code":4100,"msg":"authentication is invalid"})", "authentication is invalid"},
        {"FastAPI detail list", kGet + R"({"detail":[{"loc":["body"],"msg":"field required","type":"value_error"}]})", "field required"},
        {"plain text body", kGet + "Forbidden: key revoked", "Forbidden: key revoked"},
        {"HTML page", kGet + "<html><body><h1>502 Bad Gateway</h1></body></html>", ""},
        {"JSON without a message", kGet + R"({"code":401})", ""},
        {"no reply", QStringLiteral("Failed to get model list: Response error: GET http://127.0.0.1:9/v1/models: Connection refused"),
         "Connection refused"},
        {"status and cause", QStringLiteral("Stream message error: Response error: POST http://h/v1/chat/completions: status code 500: Server went away"),
         "Server went away"},
        {"Gemini server error", QStringLiteral("Send message error: Server Error [503]: {\"error\":{\"message\":\"The model is overloaded.\"}}"),
         "The model is overloaded."},
        {"a message of the system", QStringLiteral("Empty response received"), ""},
    };
    for (const auto& c : cases) {
        // Names the case in a failure, since all of them share one expectation and the loop goes
        // on after a mismatch.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AIErrorText::providerMessage(c.failure), c.message);
    }
}

TEST(AIErrorText, ExplainedPutsTheMessageAfterTheLeadInAndTheRawTextBelow)
{
    const QString failure = kGet + R"({"error":{"message":"Invalid token"}})";
    EXPECT_EQ(AIErrorText::headline(failure), "Failed to get model list: Invalid token");
    // The details start right after the lead-in "Failed to get model list: " and keep the request,
    // status and raw body unchanged.
    EXPECT_EQ(AIErrorText::details(failure), failure.mid(failure.indexOf("Unsuccessful")));
    EXPECT_EQ(AIErrorText::explained(failure), AIErrorText::headline(failure) + "\n" + AIErrorText::details(failure));

    // This text has a colon too, but no technical part behind it, so a colon alone must not cause
    // a split.
    const QString plain = QStringLiteral("Test process failed: no model");
    EXPECT_EQ(AIErrorText::explained(plain), plain) << "nothing to reorder";
    EXPECT_EQ(AIErrorText::details(plain), "");
}

TEST(AIErrorText, ExplainedCutsALongReplyBody)
{
    // The 2000 characters of filler come after the message, inside the same JSON, so the message
    // must be read from the full body before anything is cut.
    const QString failure = kGet + R"({"error":{"message":"Quota exceeded","trace":")" + QString(2000, 'x') + R"("}})";
    const QString shown = AIErrorText::explained(failure);
    EXPECT_TRUE(shown.startsWith("Failed to get model list: Quota exceeded\nUnsuccessful response: GET"));
    // Section 1 onwards is all that follows the headline: kDetailsShown characters and one more
    // for the ellipsis.
    EXPECT_EQ(shown.section('\n', 1).size(), AIErrorText::kDetailsShown + 1);
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…")));
    // Only explained() shortens; details() must still return the filler whole.
    EXPECT_GT(AIErrorText::details(failure).size(), 2000) << "the report keeps all of it";
}

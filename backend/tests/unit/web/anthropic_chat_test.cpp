#include "commands/web/anthropic_chat.h"

#include "console_capture.h"
#include "fake_peer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>

namespace kesmor::web {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char const* KEY = "sk-ant-secret-123";

AnthropicChatArgs args_with(std::string messages = R"([{"role":"user","content":"Oi"}])", std::string tools = "[]")
{
    return AnthropicChatArgs { KEY, "claude-test", std::move(messages), std::move(tools), std::nullopt, std::nullopt };
}

class AnthropicChat : public ::testing::Test {
protected:
    void answer(int status, std::string body, std::string content_type = "application/json")
    {
        peer.answer("POST", "/v1/messages", status, std::move(body), std::move(content_type));
    }
    WebContext context() const
    {
        WebContext c;
        c.anthropic_origin = peer.url();
        return c;
    }
    json sent_body() const
    {
        auto requests = peer.requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? json() : json::parse(requests[0].body);
    }

    testing::FakePeer peer;
};

TEST_F(AnthropicChat, SendsSystemToolsAndImagesInTheApiFormAndKeepsToolIds)
{
    answer(200, R"({"id":"msg_1", "content":[{"type":"tool_use","id":"toolu_9","name":"read","input":{"path":"/a"}}],
                    "usage":{"input_tokens":10,"output_tokens":4}})");
    json messages = json::array({
        { { "role", "user" },
            { "content",
                json::array({ { { "type", "text" }, { "text", "Veja" } },
                    { { "type", "image" },
                        { "source",
                            { { "type", "base64" }, { "media_type", "image/png" }, { "data", "iVBORw0=" } } } } }) } },
        { { "role", "assistant" },
            { "content",
                json::array({ { { "type", "tool_use" }, { "id", "toolu_1" }, { "name", "read" },
                    { "input", json::object() } } }) } },
        { { "role", "user" },
            { "content",
                json::array({ { { "type", "tool_result" }, { "tool_use_id", "toolu_1" }, { "content", "A" } } }) } },
    });
    json tools = json::array(
        { { { "name", "read" }, { "description", "Reads" }, { "input_schema", { { "type", "object" } } } } });
    auto args = args_with(messages.dump(), tools.dump());
    args.max_tokens = 1000;
    args.system = "Você é útil.";
    testing::ConsoleCapture console;

    auto result = anthropic_chat(args, context());

    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result.value(),
        R"({"content":[{"id":"toolu_9","input":{"path":"/a"},"name":"read","type":"tool_use"}],"id":"msg_1","usage":{"input_tokens":10,"output_tokens":4}})");
    EXPECT_EQ(sent_body(),
        json({ { "model", "claude-test" }, { "messages", messages }, { "max_tokens", 1000 },
            { "system", "Você é útil." }, { "tools", tools } }));
    auto request = peer.requests().at(0);
    EXPECT_EQ(request.headers.find("x-api-key")->second, KEY);
    EXPECT_EQ(request.headers.find("anthropic-version")->second, "2023-06-01");
    EXPECT_EQ(request.headers.find("Content-Type")->second, "application/json");
    EXPECT_THAT(request.headers.find("User-Agent")->second, StartsWith("Mozilla/5.0 (Macintosh;"));
    EXPECT_EQ(console.texts(console::Stream::Out),
        (std::vector<std::string> { "[ANTHROPIC] Chat request to claude-test", "[ANTHROPIC] API key length: 17" }));
}

struct BodyCase {
    char const* name;
    std::string tools_json;
    std::optional<std::string> system;
    json expected_extra; // fields besides model and messages
    friend void PrintTo(BodyCase const& c, std::ostream* out) { *out << c.name; }
};

class AnthropicBody : public AnthropicChat, public ::testing::WithParamInterface<BodyCase> { };

TEST_P(AnthropicBody, CarriesOnlyWhatWasGiven)
{
    answer(200, R"({"content":[]})");
    auto args = args_with(R"([{"role":"user","content":"x"}])", GetParam().tools_json);
    args.system = GetParam().system;
    ASSERT_TRUE(anthropic_chat(args, context()).ok());
    json expected = GetParam().expected_extra;
    expected["model"] = "claude-test";
    expected["messages"] = json::parse(R"([{"role":"user","content":"x"}])");
    EXPECT_EQ(sent_body(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, AnthropicBody,
    ::testing::Values(BodyCase { "no_tools", "[]", std::nullopt, { { "max_tokens", 4096 } } },
        BodyCase { "empty_tools_text", "", std::nullopt, { { "max_tokens", 4096 } } },
        BodyCase {
            "blank_inside_brackets", "[ ]", std::nullopt, { { "max_tokens", 4096 }, { "tools", json::array() } } },
        BodyCase { "empty_system", "[]", std::string(), { { "max_tokens", 4096 } } }),
    [](auto const& info) { return std::string(info.param.name); });

struct FailureCase {
    char const* name;
    int status;
    std::string body;
    std::string content_type;
    std::string expected;
    friend void PrintTo(FailureCase const& c, std::ostream* out) { *out << c.name; }
};

class AnthropicFailure : public AnthropicChat, public ::testing::WithParamInterface<FailureCase> { };

TEST_P(AnthropicFailure, RejectsWithTheBodyText)
{
    auto const& c = GetParam();
    answer(c.status, c.body, c.content_type);
    testing::ConsoleCapture console;

    auto result = anthropic_chat(args_with(), context());

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, c.expected);
    auto lines = console.texts(console::Stream::Out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "[ANTHROPIC] Error response: " + c.expected.substr(c.expected.find(": ") + 2));
}

INSTANTIATE_TEST_SUITE_P(Cases, AnthropicFailure,
    ::testing::Values(
        FailureCase { "rate_limit", 429, R"({"type":"error","error":{"type":"rate_limit_error"}})", "application/json",
            R"(RATE_LIMIT_EXCEEDED: {"type":"error","error":{"type":"rate_limit_error"}})" },
        FailureCase { "overloaded", 529, R"({"type":"error","error":{"type":"overloaded_error"}})", "application/json",
            R"(API error: {"type":"error","error":{"type":"overloaded_error"}})" },
        FailureCase { "latin1_body", 400, "inv\xe1lido", "text/plain; charset=ISO-8859-1", "API error: inválido" },
        FailureCase { "invalid_utf8_body", 500, "bad \xff byte", "text/plain", "API error: bad \xEF\xBF\xBD byte" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(AnthropicChat, RejectsBadJsonBeforeAnyRequestAndABadAnswerAfter)
{
    answer(200, "not json");

    auto messages = anthropic_chat(args_with("[{"), context());
    auto tools = anthropic_chat(args_with("[]", "{nope"), context());
    EXPECT_EQ(peer.requests().size(), 0u);
    auto answer_text = anthropic_chat(args_with(), context());

    ASSERT_FALSE(messages.ok());
    EXPECT_THAT(messages.error().message, StartsWith("Invalid messages JSON: parse error"));
    ASSERT_FALSE(tools.ok());
    EXPECT_THAT(tools.error().message, StartsWith("Invalid tools JSON: parse error"));
    ASSERT_FALSE(answer_text.ok());
    EXPECT_THAT(answer_text.error().message, StartsWith("Failed to parse response: parse error"));
}

TEST_F(AnthropicChat, NeverFollowsARedirectWithTheKey)
{
    testing::FakePeer elsewhere;
    elsewhere.post("/v1/messages", [](httplib::Request const&, httplib::Response& res) {
        res.set_content(R"({"content":[]})", "application/json");
    });
    peer.post("/v1/messages", [&](httplib::Request const&, httplib::Response& res) {
        res.status = 307;
        res.set_header("Location", elsewhere.url() + "/v1/messages");
    });

    auto result = anthropic_chat(args_with(), context());

    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error().message, StartsWith("API error: "));
    EXPECT_EQ(elsewhere.requests().size(), 0u);
}

TEST_F(AnthropicChat, ReportsTransportFailuresAndTimeOuts)
{
    peer.post("/v1/messages", [](httplib::Request const&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        res.set_content("{}", "application/json");
    });
    auto slow = context();
    slow.anthropic_timeout = std::chrono::milliseconds(200);
    WebContext closed;
    closed.anthropic_origin = "http://localhost:1";

    auto timed_out = anthropic_chat(args_with(), slow);
    auto refused = anthropic_chat(args_with(), closed);

    ASSERT_FALSE(timed_out.ok());
    EXPECT_THAT(timed_out.error().message, StartsWith("Request failed: "));
    EXPECT_THAT(timed_out.error().message, HasSubstr("timed out"));
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.error().message, StartsWith("Request failed: "));
}

TEST_F(AnthropicChat, CallsRunConcurrently)
{
    peer.post("/v1/messages", [](httplib::Request const& req, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto model = json::parse(req.body)["model"].get<std::string>();
        res.set_content(json({ { "model", model } }).dump(), "application/json");
    });

    std::vector<std::future<Result<json>>> calls;
    for (int i = 0; i < 6; ++i) {
        calls.push_back(std::async(std::launch::async, [this, i] {
            auto args = args_with();
            args.model = "m" + std::to_string(i);
            return anthropic_chat(args, context());
        }));
    }
    for (int i = 0; i < 6; ++i) {
        auto result = calls[i].get();
        ASSERT_TRUE(result.ok()) << result.error().message;
        EXPECT_EQ(result.value(), json({ { "model", "m" + std::to_string(i) } }).dump());
    }
}

}
}

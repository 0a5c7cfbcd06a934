#include "host/bridge_message.h"

#include <gtest/gtest.h>

namespace kesmor::host {
namespace {

using nlohmann::json;

struct Case {
    char const* text;
    // The command and arguments read; no command when the text is refused.
    std::optional<std::string> command;
    json args = nullptr;
};

class BridgeMessageRead : public ::testing::TestWithParam<Case> {};

// The page's envelope, envelopes of other shapes, and texts that only look
// like the page's envelope at its start: each reads as a full parse of the
// whole text would read it.
TEST_P(BridgeMessageRead, ReadsWhatTheWholeTextHolds)
{
    auto const& expected = GetParam();
    auto message = read_bridge_message(expected.text);
    ASSERT_EQ(message.has_value(), expected.command.has_value()) << expected.text;
    if (!message)
        return;
    EXPECT_EQ(message->command, *expected.command) << expected.text;
    EXPECT_EQ(message->args, expected.args) << expected.text;
}

INSTANTIATE_TEST_SUITE_P(Texts, BridgeMessageRead,
    ::testing::Values(
        // As the page writes them.
        Case { R"({"cmd":"get_os_info","args":{}})", "get_os_info", json::object() },
        Case { R"({"cmd":"log_event","args":{"content":"a}b","n":[1,{"x":null}]}})", "log_event",
            { { "content", "a}b" }, { "n", json::array({ 1, { { "x", nullptr } } }) } } },
        Case { R"({"cmd":"plugin:store|get","args":{"key":"k"}})", "plugin:store|get", { { "key", "k" } } },
        Case { R"({"cmd":"x","args":null})", "x", nullptr },
        Case { R"({"cmd":"x","args":[1]})", "x", json::array({ 1 }) },
        // Other shapes and spellings of a message.
        Case { R"({"args":{"a":1},"cmd":"x"})", "x", { { "a", 1 } } },
        Case { R"( {"cmd" : "x"} )", "x", nullptr },
        Case { R"({"cmd":"a\"b","args":{}})", "a\"b", json::object() },
        Case { R"({"cmd":"caf\u00e9","args":{}})", "caf\xc3\xa9", json::object() },
        Case { "{\"cmd\":\"caf\xc3\xa9\",\"args\":{}}", "caf\xc3\xa9", json::object() },
        // A member after the arguments: the whole object decides.
        Case { R"({"cmd":"x","args":{},"cmd":"y"})", "y", json::object() },
        Case { R"({"cmd":"x","args":{"a":1},"more":true})", "x", { { "a", 1 } } },
        // Refused.
        Case { R"({"cmd":"x","args":{})", std::nullopt },
        Case { R"({"cmd":"x","args":})", std::nullopt },
        Case { R"({"cmd":"x","args":{}}})", std::nullopt },
        Case { R"({"cmd":"x","args":{"a":"\ud800"}})", std::nullopt },
        Case { "{\"cmd\":\"x\",\"args\":{\"a\":\"\xff\"}}", std::nullopt },
        Case { "{\"cmd\":\"x\x01\",\"args\":{}}", std::nullopt },
        Case { R"({"cmd":1,"args":{}})", std::nullopt },
        Case { R"({"args":{}})", std::nullopt },
        Case { R"(["cmd","x"])", std::nullopt },
        Case { "", std::nullopt }));

}
}

/*
 * Checks the real command table against a second, hand-written copy of the bridge protocol. Each
 * row of the copy is expanded into payloads, one well formed and the others with a key missing,
 * null or of the wrong type, and these go through a dispatcher, which must either let the body
 * answer or reject with an exact text. Further tests compare the table with the copy row by row
 * and check which names are recognised. The generated cases share one dispatcher and one context,
 * so they must not count on a fresh state.
 */
#include "bridge/command_table.h"

#include "bridge_test_support.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cctype>
#include <optional>

namespace kesmor::bridge {
namespace {

using json = nlohmann::json;

// The bridge protocol as the web tier relies on it: every command, its run mode
// and its keyed arguments in reading order.
enum class Type { Text, OptText, I32, OptI32, OptI64, U32, Bool, OptBool, TextList, Array, OptTextMap, MemoryInput };

// The key is spelled as in the payload: the same text goes into the JSON object, the expected
// rejection and the test name.
struct Key {
    char const* key;
    Type type;
};

// The order of the keys is part of the expectation, because the first one listed is the one that
// must be reported when several are wrong.
struct Row {
    char const* name;
    Run run;
    std::vector<Key> keys;
};

// A function-local static is built on the first call, whether that comes from the case generator
// or from a test, so both read the same rows.
std::vector<Row> const& protocol()
{
    using enum Type;
    // Position counts here: the real table is compared index by index, so a command added, moved
    // or removed there needs the same change in this list.
    static std::vector<Row> const ROWS = {
        { "get_os_info", Run::Inline, {} },
        { "log_js_error", Run::Inline, { { "msg", Text } } },
        { "set_search_size", Run::Inline, { { "width", U32 }, { "height", U32 } } },
        { "get_active_window", Run::Inline, {} },
        { "send_notification", Run::Inline, { { "title", Text }, { "body", Text } } },
        { "capture_screenshot", Run::Inline, {} },
        { "get_agent_identity", Run::Inline, {} },
        { "set_meeting_active", Run::Inline, { { "active", Bool } } },
        { "close_search_window", Run::Inline, {} },
        { "center_search_window", Run::Inline, {} },
        { "open_settings_window", Run::Inline, {} },
        { "get_last_active_window", Run::Inline, {} },
        { "open_accessibility_settings", Run::Inline, {} },
        { "open_automation_settings", Run::Inline, {} },
        { "open_screen_recording_settings", Run::Inline, {} },
        { "check_accessibility_permission", Run::Inline, {} },
        { "encrypt_value", Run::Inline, { { "plaintext", Text } } },
        { "decrypt_value", Run::Inline, { { "encoded", Text } } },
        { "anthropic_chat", Run::Async,
            { { "apiKey", Text }, { "model", Text }, { "messagesJson", Text }, { "toolsJson", Text }, { "maxTokens", OptI32 },
                { "system", OptText } } },
        { "web_search", Run::Async, { { "query", Text }, { "numResults", U32 } } },
        { "get_native_tools", Run::Inline, {} },
        { "execute_native_tool", Run::Async, { { "toolName", Text }, { "argsJson", Text } } },
        { "render_chart", Run::Async,
            { { "chartType", Text }, { "data", Array }, { "title", Text }, { "xLabel", OptText }, { "yLabel", OptText } } },
        { "log_event", Run::Inline,
            { { "sessionId", Text }, { "eventType", Text }, { "role", OptText }, { "content", Text }, { "metadata", OptText },
                { "parentEventId", OptText } } },
        { "start_session", Run::Inline, {} },
        { "end_session", Run::Inline, { { "sessionId", Text } } },
        { "get_session", Run::Inline, { { "sessionId", Text } } },
        { "get_all_sessions", Run::Inline, {} },
        { "get_session_events", Run::Inline, { { "sessionId", Text } } },
        { "search_events", Run::Inline, { { "query", Text }, { "limit", I32 } } },
        { "rename_session", Run::Inline, { { "sessionId", Text }, { "title", OptText } } },
        { "delete_session", Run::Inline, { { "sessionId", Text } } },
        { "delete_all_sessions", Run::Inline, {} },
        { "set_event_feedback", Run::Inline, { { "eventId", Text }, { "feedback", OptText } } },
        { "get_session_feedback", Run::Inline, { { "sessionId", Text } } },
        { "get_tickets_data_summary", Run::Inline, { { "limit", OptI64 } } },
        { "add_memory", Run::Inline, { { "memory", MemoryInput } } },
        { "delete_memory", Run::Inline, { { "id", Text } } },
        { "search_memories", Run::Inline, { { "query", Text }, { "limit", I32 } } },
        { "get_all_memories", Run::Inline, { { "limit", I32 } } },
        { "get_recent_memories", Run::Inline, { { "limit", I32 } } },
        { "get_memories_by_type", Run::Inline, { { "memoryType", Text }, { "limit", I32 } } },
        { "get_memory_data_context", Run::Inline, { { "limit", OptI32 } } },
        { "update_memory_importance", Run::Inline, { { "id", Text }, { "importance", I32 } } },
        { "mcp_jsonrpc", Run::Async, { { "program", Text }, { "args", TextList }, { "requestJson", Text }, { "env", OptTextMap } } },
        { "run_mcp_command", Run::Async, { { "program", Text }, { "args", TextList } } },
        { "install_mcp_binary", Run::Async, { { "url", Text }, { "filename", Text } } },
        { "get_mcp_binary_path", Run::Inline, {} },
        { "start_stt", Run::Async,
            { { "modelPath", Text }, { "exclusive", OptBool }, { "systemAudio", OptBool }, { "language", OptText } } },
        { "stop_stt", Run::Async, {} },
        { "ensure_stt_model", Run::Async, { { "url", OptText } } },
    };
    return ROWS;
}

// A value that does not fit a type, and the reason the bridge gives.
struct Misfit {
    // Ends up as the last part of a test name, so it may hold only letters, digits and
    // underscores.
    char const* name;
    char const* value;  // JSON text
    char const* reason;
};

// The optional flag decides two outcomes at once: for an optional type both an absent key and an
// explicit null are accepted, for a required one both are rejected.
struct TypeRules {
    bool optional;
    // A JSON string needs its own quotes inside the C++ literal: "7" is the number seven, while
    // R"("7")" is a text.
    char const* valid;  // JSON text
    // Must hold at least one entry for each type, since table_cases() takes the front one for the
    // case where every value is wrong.
    std::vector<Misfit> misfits;  // null among them for the required types
};

// Returns fresh rules on each call. The char pointers inside refer to string literals, so one read
// from a temporary result stays good after the temporary is gone.
TypeRules rules(Type type)
{
    switch (type) {
    case Type::Text:
        return { false, R"("x")", { { "null", "null", "invalid type: null, expected a string" }, { "integer", "5", "invalid type: integer `5`, expected a string" } } };
    case Type::OptText:
        return { true, R"("x")", { { "integer", "5", "invalid type: integer `5`, expected a string" } } };
    // 2147483648 is one above the largest 32-bit signed integer. It is an integer and only does
    // not fit, so the reason says "invalid value" where a text or a fraction gives "invalid type".
    case Type::I32:
        return { false, "7",
            { { "null", "null", "invalid type: null, expected i32" }, { "string", R"("7")", R"(invalid type: string "7", expected i32)" },
                { "fraction", "7.5", "invalid type: floating point `7.5`, expected i32" },
                { "out_of_range", "2147483648", "invalid value: integer `2147483648`, expected i32" } } };
    // Here the number is one below the smallest 32-bit signed integer, so the two 32-bit types
    // together cover both ends of the range.
    case Type::OptI32:
        return { true, "7",
            { { "fraction", "7.5", "invalid type: floating point `7.5`, expected i32" },
                { "out_of_range", "-2147483649", "invalid value: integer `-2147483649`, expected i32" } } };
    // 1e2 is a whole number in value, but the exponent makes the JSON parser read it as floating
    // point, so it is rejected and shown as 100.0. 9223372036854775808 is 2 to the power of 63,
    // one more than a signed 64-bit integer can hold.
    case Type::OptI64:
        return { true, "7",
            { { "fraction", "1e2", "invalid type: floating point `100.0`, expected i64" },
                { "out_of_range", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64" } } };
    // A negative number is of the right kind but outside the range, so -1 is reported as an
    // invalid value and not as an invalid type.
    case Type::U32:
        return { false, "7",
            { { "null", "null", "invalid type: null, expected u32" }, { "fraction", "720.5", "invalid type: floating point `720.5`, expected u32" },
                { "out_of_range", "-1", "invalid value: integer `-1`, expected u32" } } };
    case Type::Bool:
        return { false, "true", { { "null", "null", "invalid type: null, expected a boolean" }, { "integer", "1", "invalid type: integer `1`, expected a boolean" } } };
    case Type::OptBool:
        return { true, "false", { { "string", R"("false")", R"(invalid type: string "false", expected a boolean)" } } };
    // One wrong element rejects the whole list, and the reason then speaks of the element and not
    // of the list.
    case Type::TextList:
        return { false, R"(["a"])",
            { { "null", "null", "invalid type: null, expected a sequence" }, { "element", R"(["a", 1])", "invalid type: integer `1`, expected a string" } } };
    // Only the outer container is put to the test; no misfit here concerns what the elements hold.
    case Type::Array:
        return { false, R"([{"label": "a", "value": 1}])",
            { { "null", "null", "invalid type: null, expected a sequence" }, { "object", R"({"a": 1})", "invalid type: map, expected a sequence" } } };
    case Type::OptTextMap:
        return { true, R"({"A": "1"})",
            { { "array", R"(["A"])", "invalid type: sequence, expected a map" }, { "value", R"({"A": 1})", "invalid type: integer `1`, expected a string" } } };
    case Type::MemoryInput:
        return { false, R"({"memory_type": "fact", "content": "x"})",
            { { "null", "null", "invalid type: null, expected struct MemoryInput" },
                { "string", R"("x")", R"(invalid type: string "x", expected struct MemoryInput)" } } };
    }
    // Reached only by a Type without a case above. Such empty rules have a null valid text and no
    // misfits, which table_cases() cannot use, so a new Type needs its own case.
    return {};
}

struct TableCase {
    std::string name;
    std::string command;
    json payload;
    std::optional<std::string> rejection;  // none: the arguments were read and the body answered
    // GoogleTest finds this by argument lookup and prints the short name in its messages in place
    // of the raw bytes of the object.
    friend void PrintTo(TableCase const& c, std::ostream* out) { *out << c.name; }
};

// For example, key limit, command search_events and reason "invalid type: null, expected i32"
// give: invalid args `limit` for command `search_events`: invalid type: null, expected i32.
std::string invalid(std::string_view key, std::string_view command, std::string_view reason)
{
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// For every command: valid arguments reach the body; then for each key, the key
// absent, and each value of its type's misfits, with the others valid.
std::vector<TableCase> table_cases()
{
    // A row without keys yields a single case. set_search_size yields ten: one valid, then for
    // each of its two U32 keys one absent and three misfits, and one with every value wrong.
    std::vector<TableCase> cases;
    for (auto const& row : protocol()) {
        // Stays unchanged once filled; each case below alters its own copy, so a single key
        // differs from a good payload.
        json valid = json::object();
        for (auto const& key : row.keys)
            valid[key.key] = json::parse(rules(key.type).valid);
        // Unknown keys, and keys that differ from a command's only in case, are
        // ignored.
        auto noisy = valid;
        // A null under an unknown key shows that the value of such a key is not looked at either.
        noisy["unknownKey"] = nullptr;
        for (auto const& key : row.keys) {
            std::string changed = key.key;
            // The keys all begin with a small letter, so "limit" gains a neighbour "Limit" and the
            // valid entry is not overwritten. The cast to unsigned char is needed because toupper
            // is undefined for negative values.
            changed[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(changed[0])));
            noisy[changed] = 1;
        }
        cases.push_back({ fmt::format("{}__valid", row.name), row.name, noisy, std::nullopt });

        for (auto const& key : row.keys) {
            auto type = rules(key.type);
            auto absent = valid;
            absent.erase(key.key);
            // The reason names the command a second time, as in: invalid args `msg` for command
            // `log_js_error`: command log_js_error missing required key msg. The text is wrapped
            // in std::optional because the other branch is std::nullopt, which has no common type
            // with a plain string.
            cases.push_back({ fmt::format("{}__{}_absent", row.name, key.key), row.name, absent,
                type.optional ? std::nullopt
                              : std::optional(invalid(key.key, row.name, fmt::format("command {} missing required key {}", row.name, key.key))) });
            // Required types get their null case from the misfits, with a rejection; for an
            // optional type null means no value and is accepted.
            if (type.optional) {
                auto null = valid;
                null[key.key] = nullptr;
                cases.push_back({ fmt::format("{}__{}_null", row.name, key.key), row.name, null, std::nullopt });
            }
            for (auto const& misfit : type.misfits) {
                auto wrong = valid;
                wrong[key.key] = json::parse(misfit.value);
                cases.push_back({ fmt::format("{}__{}_{}", row.name, key.key, misfit.name), row.name, wrong,
                    invalid(key.key, row.name, misfit.reason) });
            }
        }

        // With every value wrong, the first key of the row is the one reported.
        if (!row.keys.empty()) {
            // A json object keeps its keys sorted by name, so for set_search_size height is
            // written before width. The expected report is still width, which shows that the order
            // of the row decides and not the order of the payload.
            json wrong = json::object();
            for (auto const& key : row.keys)
                wrong[key.key] = json::parse(rules(key.type).misfits.front().value);
            // For rename_session the payload is a null sessionId and a title of 5, and the
            // expected reason is the one for the null.
            auto const& first = row.keys.front();
            cases.push_back({ fmt::format("{}__first_key_first", row.name), row.name, wrong,
                invalid(first.key, row.name, rules(first.type).misfits.front().reason) });
        }
    }
    return cases;
}

class CommandTableTest : public ::testing::TestWithParam<TableCase> {
protected:
    // Built once before the first case. The context is a static member and so outlives the
    // dispatcher, which is deleted after the last case.
    static void SetUpTestSuite() { s_dispatcher = new CommandDispatcher(s_context.context()); }
    static void TearDownTestSuite() { delete std::exchange(s_dispatcher, nullptr); }

    static inline testing::FakeContext s_context;
    static inline CommandDispatcher* s_dispatcher = nullptr;
};

TEST_P(CommandTableTest, ReadsTheArgumentsOfTheRow)
{
    auto const& c = GetParam();
    // The payload is turned back into text here, so the 1e2 of the rules travels as 100.0 and
    // still counts as a fraction.
    auto answer = testing::call(*s_dispatcher, c.command, c.payload.dump());
    if (!c.rejection) {
        // Whatever the body makes of it: its result, its own error text, or the
        // placeholder of a body not built yet, but never a bridge rejection.
        EXPECT_TRUE(answer.value || (answer.error != "<no answer>" && !answer.error.starts_with("invalid args"))) << answer.error;
        return;
    }
    EXPECT_FALSE(answer.value);
    EXPECT_EQ(answer.error, *c.rejection);
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, CommandTableTest, ::testing::ValuesIn(table_cases()),
    [](auto const& info) { return info.param.name; });

TEST(CommandTable, HoldsEveryCommandInOrderWithItsRunMode)
{
    auto table = command_table();
    // Must stop the test on a mismatch, because the loop uses the index of one list to read the
    // other.
    ASSERT_EQ(table.size(), protocol().size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].name, protocol()[i].name) << "row " << i;
        EXPECT_EQ(table[i].run, protocol()[i].run) << protocol()[i].name;
    }
}

// The name is kept apart from the command because commands such as an empty one, or one with a
// blank or a colon, cannot be part of a test name.
struct NameCase {
    char const* name;
    std::string command;
    friend void PrintTo(NameCase const& c, std::ostream* out) { *out << c.name; }
};

class UnknownNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(UnknownNames, AreNotFound)
{
    testing::FakeContext context;
    CommandDispatcher dispatcher(context.context());
    testing::AwaitedReply awaited;
    auto const& command = GetParam().command;
    // An unknown name makes dispatch_command() return false, yet the reply is still called with an
    // error, so a caller that waits for it is not left hanging.
    EXPECT_FALSE(dispatcher.dispatch_command({ command, json::object(), "search", awaited.reply() }));
    auto answer = awaited.get();
    EXPECT_FALSE(answer.value);
    EXPECT_EQ(answer.error, "Command " + command + " not found");
}

// Besides names that are simply unknown, these are near misses of real ones: a different case,
// camel case and a trailing blank show that names must match exactly.
INSTANTIATE_TEST_SUITE_P(Cases, UnknownNames,
    ::testing::Values(NameCase { "unknown", "get_weather" }, NameCase { "empty", "" },
        NameCase { "capitalised", "Get_os_info" }, NameCase { "upper_case", "LOG_EVENT" },
        NameCase { "camel_case", "logEvent" }, NameCase { "trailing_blank", "log_event " },
        NameCase { "memory_prompt_context_of_the_gateway", "get_memory_prompt_context" },
        NameCase { "tickets_prompt_summary_of_the_gateway", "get_tickets_prompt_summary" },
        NameCase { "host_service", "plugin:store|load" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(CommandTable, KnownNamesAreRecognised)
{
    testing::FakeContext context;
    CommandDispatcher dispatcher(context.context());
    for (auto const& row : protocol()) {
        testing::AwaitedReply awaited;
        // The arguments are empty for every row, so commands with required keys answer with a
        // rejection. That still counts as recognised: the result says whether the name was found,
        // not whether the command succeeded.
        EXPECT_TRUE(dispatcher.dispatch_command({ row.name, json::object(), "settings", awaited.reply() })) << row.name;
        // Async commands may answer after dispatch_command() has returned, so the test waits
        // before awaited goes out of scope.
        EXPECT_TRUE(awaited.answered_within(std::chrono::seconds(10))) << row.name;
    }
}

}
}

/*
 * Runs one native tool from its name and JSON text. The name is checked before the arguments are
 * parsed, and the parsed value then serves as both cache key and input to the tool's body. A cache
 * hit returns at once; otherwise the arm found for the name decides whether the body may run and
 * how its value is presented.
 */
#include "commands/tools/execute_native_tool.h"

#include "commands/tools/native_tool_registry.h"
#include "commands/tools/tool_errors.h"
#include "commands/tools/tool_result_cache.h"
#include "platform/utf8.h"
#include "services/tool_result_formatter.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kesmor::tools {
namespace {

// Deeper values are refused: writing them as text, as the cache key and the
// formatter do, recurses once per level.
constexpr int MAX_ARGUMENT_DEPTH = 256;

Result<nlohmann::json> parse_arguments(std::string const& text)
{
    bool too_deep = false;
    auto limit_depth = [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > MAX_ARGUMENT_DEPTH)
            too_deep = true;
        // Returning false neither stops the parser nor throws; it only discards values. The flag
        // stays set, so everything after the first level too deep is dropped as well, and the
        // check after parsing reports it.
        return !too_deep;
    };
    try {
        auto parsed = nlohmann::json::parse(text, limit_depth);
        if (too_deep)
            return Error { fmt::format("arguments nested deeper than {} levels", MAX_ARGUMENT_DEPTH) };
        return parsed;
    } catch (nlohmann::json::exception const& error) {
        // The parser's message without its "[json.exception.parse_error.101] "
        // prefix; it quotes the input, which need not be valid UTF-8.
        std::string_view message = error.what();
        // In "[json.exception.parse_error.101] ..." the bracket is found at index 31, so 33
        // characters go. Testing the start first keeps a "] " inside quoted input from cutting
        // other messages.
        if (auto end = message.find("] "); message.starts_with("[json.exception.") && end != std::string_view::npos)
            message.remove_prefix(end + 2);
        return Error { utf8::replace_invalid(message) };
    }
}

}

Result<nlohmann::json> execute_native_tool(ExecuteNativeToolArgs const& args, NativeToolContext& context)
{
    auto const& name = args.tool_name;
    if (!is_registered_native_tool(name))
        return not_registered_error(name);

    auto arguments = KESMOR_TRY(parse_arguments(args.args_json));

    bool cacheable = is_cacheable_tool(name);
    // The key is the parsed value, so spacing in args_json makes no difference.
    if (cacheable)
        if (auto cached = context.cache.get(name, arguments))
            return std::move(*cached);

    auto const* arm = find_native_tool_arm(name);
    if (!arm)
        return unknown_tool_error(name);
    // There is no default case: a new ArmState would fall through to running the body unless it is
    // given a case here.
    switch (arm->state) {
    case ArmState::Ready:
        break;
    case ArmState::NotBuiltYet:
        return not_built_yet_error(name);
    case ArmState::NotOnThisSystem:
        return not_on_this_system_error(name);
    }

    auto value = KESMOR_TRY(arm->body(arguments, context));
    nlohmann::json answer
        = arm->answer == ToolAnswer::Markdown ? nlohmann::json(format_tool_result(arm->layout, value)) : std::move(value);
    // What is stored is the finished answer, so a hit is not formatted again. Failures have
    // already returned above and are not stored.
    if (cacheable)
        context.cache.put(name, arguments, answer);
    return answer;
}

}

#include "host/bridge_message.h"

namespace kesmor::host {
namespace {

using json = nlohmann::json;

constexpr std::string_view HEAD = "{\"cmd\":\"";
constexpr std::string_view MIDDLE = "\",\"args\":";

// A name that a JSON string holds as it stands: printable ASCII, no quote,
// no backslash.
bool is_plain_name(std::string_view name)
{
    for (char c : name)
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\')
            return false;
    return true;
}

// The page's own envelope: a plain name, then the arguments' text up to the
// closing brace. Any other text, or arguments that are no JSON value by
// themselves (a member after them, say), go to the full parse, which then
// reads exactly what it would have read of the same text.
std::optional<BridgeMessage> read_envelope(std::string_view text)
{
    if (!text.starts_with(HEAD) || !text.ends_with('}'))
        return std::nullopt;
    auto name_end = text.find('"', HEAD.size());
    if (name_end == std::string_view::npos || text.compare(name_end, MIDDLE.size(), MIDDLE) != 0)
        return std::nullopt;
    auto name = text.substr(HEAD.size(), name_end - HEAD.size());
    if (!is_plain_name(name))
        return std::nullopt;
    auto args_begin = name_end + MIDDLE.size();
    auto args_text = text.substr(args_begin, text.size() - 1 - args_begin);
    BridgeMessage message { std::string(name), {} };
    if (args_text == "{}") {
        message.args = json::object();
        return message;
    }
    message.args = json::parse(args_text, nullptr, false);
    if (message.args.is_discarded())
        return std::nullopt;
    return message;
}

}

std::optional<BridgeMessage> read_bridge_message(std::string_view text)
{
    if (auto message = read_envelope(text))
        return message;
    auto parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    auto command = parsed.find("cmd");
    if (command == parsed.end() || !command->is_string())
        return std::nullopt;
    BridgeMessage message { command->get<std::string>(), {} };
    if (auto args = parsed.find("args"); args != parsed.end())
        message.args = std::move(*args);
    return message;
}

}

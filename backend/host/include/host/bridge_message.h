#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace kesmor::host {

// One message of a page: the JSON text {"cmd": name, "args": value}.
struct BridgeMessage {
    std::string command;
    // Null when the message has no "args" or they are null.
    nlohmann::json args;
};

// The message a text holds; nullopt when it is no JSON object whose "cmd" is
// a string. Reads what a full parse of the text would, and the text the page
// writes ({"cmd":"name","args":...}, in that order) without parsing the
// envelope. Any thread.
std::optional<BridgeMessage> read_bridge_message(std::string_view text);

}

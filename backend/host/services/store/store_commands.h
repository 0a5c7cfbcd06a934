#pragma once

#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace kesmor::host {

class StoreService;

// Answers one command of the "store" service for the web view of window, its
// arguments a JSON object:
//   load {path, defaults?, autoSave?}  -> handle (number)
//   get_store {path}                   -> handle, or null when not loaded
//   get {rid, key}                     -> [value, true], or [null, false]
//   set {rid, key, value}              -> null
//   has {rid, key}, delete {rid, key}  -> boolean (delete: whether it was there)
//   keys, values, entries {rid}        -> arrays ([[key, value], ...] for entries)
//   length {rid}                       -> number
//   clear, reset, reload, save {rid}   -> null
// Stores are written by save alone: an autoSave other than false is refused.
Result<nlohmann::json> call_store_command(
    StoreService& service, std::string_view command, nlohmann::json const& args, std::string_view window);

// The "resources" service: close {rid} drops the window's handle -> null.
Result<nlohmann::json> call_resources_command(
    StoreService& service, std::string_view command, nlohmann::json const& args, std::string_view window);

}

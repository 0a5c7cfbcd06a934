/*
 * Turns page commands into calls on the StoreService and on single stores, and their outcomes into
 * JSON. load and get_store take a path and answer a handle; the other store commands bring that
 * handle back as rid, which call_store_command resolves for the calling window before on_store
 * runs the command. call_resources_command ends a handle's life. KESMOR_TRY passes a failed
 * argument or step straight back as the command's error.
 */
#include "services/store/store_commands.h"

#include "services/service_arguments.h"
#include "services/store/store_service.h"

#include <algorithm>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kesmor::host {
namespace {

using nlohmann::json;

Result<json> load(StoreService& service, json const& args, std::string_view window)
{
    auto path = KESMOR_TRY(arguments::required_string(args, "load", "path"));
    auto const* defaults = KESMOR_TRY(arguments::optional_object(args, "load", "defaults"));
    if (args.is_object()) {
        auto auto_save = args.find("autoSave");
        // false and null pass; true is refused, and so is a number such as 100 or even 0, since
        // JSON 0 does not equal false.
        if (auto_save != args.end() && !auto_save->is_null() && *auto_save != false)
            return Error { "Store auto-save is not supported: the store is written by save" };
    }
    return json(KESMOR_TRY(service.load(window, path, defaults)));
}

Result<json> get_store(StoreService& service, json const& args, std::string_view window)
{
    auto path = KESMOR_TRY(arguments::required_string(args, "get_store", "path"));
    // Each hit adds a handle of its own, even when the window already has one, so each needs its
    // own close.
    auto handle = service.get_store(window, path);
    return handle ? json(*handle) : json(nullptr);
}

// The commands that work on a loaded store.
Result<json> on_store(Store& store, std::string_view command, json const& args)
{
    // A lambda, so that the key is demanded only by the commands that use one.
    auto key = [&] { return arguments::required_string(args, command, "key"); };
    if (command == "get") {
        auto value = store.get(KESMOR_TRY(key()));
        // The flag tells a stored null, [null, true], from a missing key, [null, false].
        return value ? json::array({ std::move(*value), true }) : json::array({ nullptr, false });
    }
    if (command == "set") {
        auto name = KESMOR_TRY(key());
        auto const* value = KESMOR_TRY(arguments::required_value(args, command, "value"));
        store.set(std::move(name), *value);
        return json(nullptr);
    }
    if (command == "has")
        return json(store.has(KESMOR_TRY(key())));
    if (command == "delete")
        return json(store.remove(KESMOR_TRY(key())));
    if (command == "keys")
        return json(store.keys());
    if (command == "values")
        return json(store.values());
    if (command == "entries") {
        json out = json::array();
        for (auto& [name, value] : store.entries())
            out.push_back(json::array({ std::move(name), std::move(value) }));
        return out;
    }
    if (command == "length")
        return json(store.length());
    if (command == "clear") {
        store.clear();
        return json(nullptr);
    }
    if (command == "reset") {
        store.reset();
        return json(nullptr);
    }
    if (command == "reload") {
        KESMOR_TRY(store.reload());
        return json(nullptr);
    }
    if (command == "save") {
        KESMOR_TRY(store.save());
        return json(nullptr);
    }
    return Error { arguments::command_not_found("store", command) };
}

}

Result<json> call_store_command(
    StoreService& service, std::string_view command, json const& args, std::string_view window)
{
    if (command == "load")
        return load(service, args, window);
    if (command == "get_store")
        return get_store(service, args, window);
    static constexpr std::string_view ON_STORE[]
        = { "get", "set", "has", "delete", "keys", "values", "entries", "length", "clear", "reset", "reload", "save" };
    // Checked before rid is read, so an unknown name is reported as such and not as a missing rid.
    // A name handled in on_store must be listed here too, or it never gets there.
    if (std::find(std::begin(ON_STORE), std::end(ON_STORE), command) == std::end(ON_STORE))
        return Error { arguments::command_not_found("store", command) };
    auto handle = KESMOR_TRY(arguments::required_id(args, command, "rid"));
    // The shared pointer keeps the store alive through the command even if another thread closes
    // the handle meanwhile.
    auto store = KESMOR_TRY(service.store(window, handle));
    return on_store(*store, command, args);
}

Result<json> call_resources_command(
    StoreService& service, std::string_view command, json const& args, std::string_view window)
{
    if (command != "close")
        return Error { arguments::command_not_found("resources", command) };
    auto handle = KESMOR_TRY(arguments::required_id(args, command, "rid"));
    if (!service.close(window, handle))
        return Error { fmt::format("Resource {} is not open in this window", handle) };
    return json(nullptr);
}

}

#pragma once

#include "services/store/store.h"

#include "platform/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kesmor::host {

// A window's handle on a loaded store (a resource id of the bridge).
using StoreHandle = std::uint64_t;

// The settings-store service: the stores the windows have loaded, one shared
// Store object per file, and each window's handles on them. A store lives as
// long as any window holds a handle on it; loading it again afterwards reads
// the file anew. Any thread.
class StoreService {
public:
    // Store paths are relative to data_folder (the application's data
    // folder). before_rename is for tests only (see AtomicWriteOptions).
    explicit StoreService(std::filesystem::path data_folder, std::function<void()> before_rename = {});

    // The handle of window on the store of path, loading the file unless a
    // window has it loaded already (then defaults are not consulted).
    // defaults: a JSON object, or nullptr. Fails with the store's load error,
    // or "Store path {path} must be a relative path inside the application's
    // data folder".
    Result<StoreHandle> load(std::string_view window, std::string_view path, nlohmann::json const* defaults);

    // A new handle of window on the store of path when some window has it
    // loaded, else nullopt; nothing is read from disk.
    std::optional<StoreHandle> get_store(std::string_view window, std::string_view path);

    // The store behind a handle of window; a handle of another window is not
    // found. Fails with "Store handle {handle} is not open in this window".
    Result<std::shared_ptr<Store>> store(std::string_view window, StoreHandle handle) const;

    // Drops one handle; false when window held no such handle.
    bool close(std::string_view window, StoreHandle handle);

    // Drops every handle of window, when its page goes away or reloads.
    void close_window(std::string_view window);

private:
    Result<std::filesystem::path> resolve(std::string_view path) const;
    StoreHandle add_handle(std::string_view window, std::shared_ptr<Store> store);

    std::filesystem::path const m_data_folder;
    platform::AtomicWriteOptions m_write_options;

    // Held while a file is read, so that two windows loading one file at the
    // same moment get the same store.
    mutable std::mutex m_mutex;
    std::map<std::filesystem::path, std::weak_ptr<Store>> m_stores;
    std::map<std::string, std::map<StoreHandle, std::shared_ptr<Store>>, std::less<>> m_handles;
    StoreHandle m_next_handle = 1;
};

}

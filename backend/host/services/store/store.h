#pragma once

#include "platform/atomic_file.h"
#include "platform/result.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesmor::host {

// The contents of one key-value file: a JSON object that maps text keys to
// JSON values, kept in memory and written back whole by save. A missing file
// is an empty store. A file that cannot be read or parsed is never written
// over: opening it fails, and after a failed reload save refuses until a
// reload succeeds. Saves replace the file atomically with mode 0600, since
// the values may be secrets. Any thread.
class Store {
public:
    // Reads path. defaults (a JSON object, or null for none) are the contents
    // before the file's own entries are laid over them, and what reset
    // restores. Fails with "Failed to load store {path}: {reason}".
    static Result<std::shared_ptr<Store>> open(
        std::filesystem::path path, nlohmann::json const& defaults, platform::AtomicWriteOptions write_options = {});

    Store(Store const&) = delete;
    Store& operator=(Store const&) = delete;
    ~Store();

    std::filesystem::path const& path() const { return m_path; }

    std::optional<nlohmann::json> get(std::string_view key) const;
    void set(std::string key, nlohmann::json value);
    // True when the key was there.
    bool remove(std::string_view key);
    bool has(std::string_view key) const;

    // In key order.
    std::vector<std::string> keys() const;
    std::vector<nlohmann::json> values() const;
    std::vector<std::pair<std::string, nlohmann::json>> entries() const;
    size_t length() const;

    // Empties the store; reset goes back to the defaults.
    void clear();
    void reset();

    // Replaces the contents with the defaults and the file's entries over
    // them. On failure the contents stay as they were.
    Result<void> reload();

    // Writes the contents to the file. Fails with
    // "Failed to save store {path}: {reason}" or the writer's own error.
    Result<void> save();

private:
    struct State;
    Store(std::filesystem::path path, std::unique_ptr<State> state, platform::AtomicWriteOptions write_options);

    std::filesystem::path const m_path;
    platform::AtomicWriteOptions const m_write_options;
    // Saves take m_save_mutex first and m_mutex only to copy the contents, so
    // that readers are not held up by the disk and saves land in order.
    std::mutex m_save_mutex;
    mutable std::mutex m_mutex;
    std::unique_ptr<State> m_state;
};

}

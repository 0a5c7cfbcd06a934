#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kesmor::tools {

// How long the answers of the reading tools are reused. Only these tools are
// cached.
struct ToolCacheLifetime {
    std::string_view tool;
    std::chrono::seconds lifetime;
};
inline constexpr ToolCacheLifetime TOOL_CACHE_LIFETIMES[] = {
    { "read_file", std::chrono::seconds(10) },
    { "read_file_base64", std::chrono::seconds(10) },
    { "read_pdf", std::chrono::seconds(30) },
    { "read_docx", std::chrono::seconds(30) },
    { "read_xlsx", std::chrono::seconds(30) },
    { "list_directory", std::chrono::seconds(5) },
    { "search_files", std::chrono::seconds(5) },
};

bool is_cacheable_tool(std::string_view tool);

// The answers of cacheable tools, keyed by the tool name, "|" and the compact
// JSON text of the arguments (object keys in ascending byte order, so argument
// objects that differ only in key order share an entry). An entry is answered
// until its age reaches the tool's lifetime. Expired entries are dropped when
// looked up, and all of them now and then on a store, so the cache holds no
// more than the answers of the last minute or so. Holds its own lock, taken
// only around a lookup or a store. Any thread.
class ToolResultCache {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit ToolResultCache(Clock clock = std::chrono::steady_clock::now);

    // A copy of the stored answer; nullopt for a tool that is not cacheable,
    // a key without an entry, or an expired entry (which is removed).
    std::optional<nlohmann::json> get(std::string_view tool, nlohmann::json const& args);

    // Stores or replaces the answer of the key, stamped now; does nothing for
    // a tool that is not cacheable.
    void put(std::string_view tool, nlohmann::json const& args, nlohmann::json answer);

    std::size_t size() const;

private:
    struct Entry {
        nlohmann::json answer;
        std::chrono::steady_clock::time_point stored;
        std::chrono::seconds lifetime;
    };

    void drop_expired(std::chrono::steady_clock::time_point now);

    Clock m_clock;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
    std::chrono::steady_clock::time_point m_last_sweep;
};

}

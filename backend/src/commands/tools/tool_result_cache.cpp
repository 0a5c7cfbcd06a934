/*
 * Keeps recent tool answers in a mutex-guarded map and gives them back until they are too old. The
 * lifetime table decides both which tools take part and how long an entry lasts; get() and put()
 * build the same key from tool and arguments, and time comes from the injected clock.
 */
#include "commands/tools/tool_result_cache.h"

#include <algorithm>

namespace kesmor::tools {
namespace {

std::optional<std::chrono::seconds> lifetime_of(std::string_view tool)
{
    for (auto const& row : TOOL_CACHE_LIFETIMES)
        if (row.tool == tool)
            return row.lifetime;
    return std::nullopt;
}

constexpr std::chrono::seconds longest_lifetime()
{
    std::chrono::seconds longest {};
    for (auto const& row : TOOL_CACHE_LIFETIMES)
        longest = std::max(longest, row.lifetime);
    return longest;
}

std::string cache_key(std::string_view tool, nlohmann::json const& args)
{
    std::string key(tool);
    key += '|';
    // The replace handler matters because dump() would otherwise throw on a string that is not
    // valid UTF-8.
    key += args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return key;
}

}

bool is_cacheable_tool(std::string_view tool)
{
    return lifetime_of(tool).has_value();
}

// The first sweep time is read through m_clock, so m_clock must stay declared before m_last_sweep
// in the class.
ToolResultCache::ToolResultCache(Clock clock)
    : m_clock(std::move(clock))
    , m_last_sweep(m_clock())
{
}

std::optional<nlohmann::json> ToolResultCache::get(std::string_view tool, nlohmann::json const& args)
{
    if (!is_cacheable_tool(tool))
        return std::nullopt;
    auto key = cache_key(tool, args);
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(key);
    if (found == m_entries.end())
        return std::nullopt;
    // The limit itself counts as expired: a list_directory answer stored at second 0 is served at
    // 4.9 s and dropped at 5 s.
    if (m_clock() - found->second.stored >= found->second.lifetime) {
        m_entries.erase(found);
        return std::nullopt;
    }
    return found->second.answer;
}

void ToolResultCache::put(std::string_view tool, nlohmann::json const& args, nlohmann::json answer)
{
    auto lifetime = lifetime_of(tool);
    if (!lifetime)
        return;
    auto key = cache_key(tool, args);
    std::lock_guard lock(m_mutex);
    auto now = m_clock();
    // A full sweep once per longest lifetime keeps the work per store constant
    // on average and bounds the entries to those stored since the sweep before.
    if (now - m_last_sweep >= longest_lifetime())
        drop_expired(now);
    // Replacing an entry also renews its stamp, so its lifetime starts again.
    m_entries.insert_or_assign(std::move(key), Entry { std::move(answer), now, *lifetime });
}

std::size_t ToolResultCache::size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

// Reads and changes the map without locking; put() calls it with m_mutex already held.
void ToolResultCache::drop_expired(std::chrono::steady_clock::time_point now)
{
    std::erase_if(m_entries, [now](auto const& item) { return now - item.second.stored >= item.second.lifetime; });
    m_last_sweep = now;
}

}

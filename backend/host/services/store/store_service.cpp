/*
 * Maps window labels and handle numbers to shared Store objects. load and get_store turn a path
 * into a normalised one under the data folder and use it as the key of m_stores, whose weak
 * pointers find a store without keeping it alive; the shared pointers in m_handles do that. Both
 * issue numbers through add_handle, which relies on its caller holding m_mutex. store, close and
 * close_window then work from window and handle alone.
 */
#include "services/store/store_service.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kesmor::host {

StoreService::StoreService(std::filesystem::path data_folder, std::function<void()> before_rename)
    : m_data_folder(std::move(data_folder))
{
    m_write_options.file_mode = 0600;
    m_write_options.folder_mode = 0700;
    m_write_options.before_rename = std::move(before_rename);
}

Result<std::filesystem::path> StoreService::resolve(std::string_view path) const
{
    std::filesystem::path relative(path);
    bool inside = !path.empty() && path.find('\0') == std::string_view::npos && relative.is_relative()
        && !relative.has_root_name();
    // Refuses ".." anywhere, so "a/../b.json" fails although it would stay inside.
    for (auto const& part : relative)
        inside = inside && part != "..";
    // Normalising gives "a/./b.json" and "a/b.json" one key and so one Store. "." and "settings/"
    // end without a file name and are refused below.
    auto resolved = (m_data_folder / relative).lexically_normal();
    if (!inside || resolved.filename().empty())
        return Error { fmt::format(
            "Store path {} must be a relative path inside the application's data folder", path) };
    return resolved;
}

StoreHandle StoreService::add_handle(std::string_view window, std::shared_ptr<Store> store)
{
    // One counter serves all windows and is never set back, so a closed handle's number is not
    // given out again.
    auto handle = m_next_handle++;
    auto windows = m_handles.find(window);
    if (windows == m_handles.end())
        windows = m_handles.emplace(std::string(window), std::map<StoreHandle, std::shared_ptr<Store>> {}).first;
    windows->second.emplace(handle, std::move(store));
    return handle;
}

Result<StoreHandle> StoreService::load(std::string_view window, std::string_view path, nlohmann::json const* defaults)
{
    auto resolved = KESMOR_TRY(resolve(path));
    std::lock_guard lock(m_mutex);
    // The lookup leaves an empty entry for a new path; a failed open erases it again, a successful
    // one fills it.
    if (auto loaded = m_stores[resolved].lock())
        return add_handle(window, std::move(loaded));
    auto opened = Store::open(resolved, defaults ? *defaults : nlohmann::json(), m_write_options);
    if (!opened.ok()) {
        m_stores.erase(resolved);
        return opened.release_error();
    }
    m_stores[resolved] = opened.value();
    return add_handle(window, std::move(opened).value());
}

std::optional<StoreHandle> StoreService::get_store(std::string_view window, std::string_view path)
{
    auto resolved = resolve(path);
    if (!resolved.ok())
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    auto found = m_stores.find(resolved.value());
    if (found == m_stores.end())
        return std::nullopt;
    auto loaded = found->second.lock();
    // The entry can outlive its store: once the last owner is gone the weak pointer gives null,
    // which counts as not loaded.
    if (!loaded)
        return std::nullopt;
    return add_handle(window, std::move(loaded));
}

Result<std::shared_ptr<Store>> StoreService::store(std::string_view window, StoreHandle handle) const
{
    std::lock_guard lock(m_mutex);
    if (auto windows = m_handles.find(window); windows != m_handles.end())
        if (auto found = windows->second.find(handle); found != windows->second.end())
            return found->second;
    return Error { fmt::format("Store handle {} is not open in this window", handle) };
}

bool StoreService::close(std::string_view window, StoreHandle handle)
{
    std::shared_ptr<Store> released;
    {
        std::lock_guard lock(m_mutex);
        auto windows = m_handles.find(window);
        if (windows == m_handles.end())
            return false;
        auto found = windows->second.find(handle);
        if (found == windows->second.end())
            return false;
        released = std::move(found->second);
        windows->second.erase(found);
    }
    // The last handle may end the store; that happens outside the lock.
    return true;
}

void StoreService::close_window(std::string_view window)
{
    // Declared before the lock and so destroyed after it: stores that end here do so with m_mutex
    // free.
    std::map<StoreHandle, std::shared_ptr<Store>> released;
    std::lock_guard lock(m_mutex);
    if (auto windows = m_handles.find(window); windows != m_handles.end()) {
        released = std::move(windows->second);
        m_handles.erase(windows);
    }
}

}

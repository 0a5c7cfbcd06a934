/*
 * Gives other threads the managed state, the window logic and the event bus, the last two through
 * borrowed pointers that can be withdrawn. The spotlight pointer is protected by staying on the
 * GTK thread, the bus pointer by a mutex; while either is null, calls through it return an error.
 */
#include "app/host_app_handle.h"

#include "app/app_state.h"
#include "host/event_bus.h"
#include "host/gtk_thread.h"

#include <nlohmann/json.hpp>

#include <cassert>

namespace kesmor::app {

HostAppHandle::HostAppHandle(std::shared_ptr<AppState> state)
    : m_state(std::move(state))
{
}

AppState& HostAppHandle::state()
{
    return *m_state;
}

Result<void> HostAppHandle::with_windows(std::function<void(spotlight::Spotlight&)> fn)
{
    // fn is captured by reference, which holds because the result is only known once the body has
    // run.
    return host::invoke_on_gtk([this, &fn]() -> Result<void> {
        if (!m_spotlight)
            return Error { "the window system has stopped" };
        fn(*m_spotlight);
        return {};
    });
}

Result<void> HostAppHandle::emit(std::string_view event, nlohmann::json const& payload)
{
    // The mutex is not recursive: nothing this send runs on the same thread may call emit or
    // set_events.
    std::lock_guard lock(m_events_mutex);
    if (!m_events)
        return Error { "the window system has stopped" };
    return m_events->emit(event, payload);
}

Result<void> HostAppHandle::emit_json_text(std::string_view event, std::string payload_json)
{
    std::lock_guard lock(m_events_mutex);
    if (!m_events)
        return Error { "the window system has stopped" };
    return m_events->emit_json_text(event, std::move(payload_json));
}

void HostAppHandle::set_events(host::EventBus* events)
{
    std::lock_guard lock(m_events_mutex);
    m_events = events;
}

void HostAppHandle::set_spotlight(spotlight::Spotlight* spotlight)
{
    assert(host::on_gtk_thread());
    m_spotlight = spotlight;
}

}

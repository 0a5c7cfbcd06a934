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
    return host::invoke_on_gtk([this, &fn]() -> Result<void> {
        if (!m_spotlight)
            return Error { "the window system has stopped" };
        fn(*m_spotlight);
        return {};
    });
}

Result<void> HostAppHandle::emit(std::string_view event, nlohmann::json const& payload)
{
    auto* events = m_events.load();
    if (!events)
        return Error { "the window system has stopped" };
    return events->emit(event, payload);
}

void HostAppHandle::set_events(host::EventBus* events)
{
    m_events.store(events);
}

void HostAppHandle::set_spotlight(spotlight::Spotlight* spotlight)
{
    assert(host::on_gtk_thread());
    m_spotlight = spotlight;
}

}

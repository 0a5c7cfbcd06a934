#pragma once

#include "bridge/app_handle.h"

#include <memory>
#include <mutex>

namespace kesmor::host {
class EventBus;
}

namespace kesmor::app {

// The application handle of the running program: the managed state, and the
// window logic reached on the GTK thread. The window logic is handed in once
// the windows exist (setup) and withdrawn before it goes away.
//
// state, with_windows: any thread but the GTK thread, as their interface
// says. set_spotlight: GTK thread.
class HostAppHandle final : public bridge::AppHandle {
public:
    explicit HostAppHandle(std::shared_ptr<AppState> state);

    AppState& state() override;
    Result<void> with_windows(std::function<void(spotlight::Spotlight&)> fn) override;
    Result<void> emit(std::string_view event, nlohmann::json const& payload) override;
    Result<void> emit_json_text(std::string_view event, std::string payload_json) override;

    // Borrows the window logic; nullptr withdraws it.
    void set_spotlight(spotlight::Spotlight* spotlight);
    // Borrows the application's event bus; nullptr withdraws it. Any thread.
    void set_events(host::EventBus* events);

private:
    std::shared_ptr<AppState> const m_state;
    // Read and written on the GTK thread only, so it needs no lock.
    spotlight::Spotlight* m_spotlight = nullptr;
    // Held across a send, so that withdrawing the bus waits for the send under way.
    std::mutex m_events_mutex;
    host::EventBus* m_events = nullptr;
};

}

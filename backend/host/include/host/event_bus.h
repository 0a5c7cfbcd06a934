#pragma once

#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kesmor::host {

// Events the host itself sends to the one web view where files are dragged,
// when its window has drag_drop_enabled. Payloads: enter and over
// {"paths": [...], "position": {"x", "y"}}, drop the same, leave null. The
// paths are local file paths; position is in the page's CSS pixels.
inline constexpr char const* DRAG_ENTER_EVENT = "kesmor://drag-enter";
inline constexpr char const* DRAG_OVER_EVENT = "kesmor://drag-over";
inline constexpr char const* DRAG_DROP_EVENT = "kesmor://drag-drop";
inline constexpr char const* DRAG_LEAVE_EVENT = "kesmor://drag-leave";

// Named events from the back end (and from pages, through the event service)
// to the pages. A web view receives an event only while its page listens to
// that name; a page that reloads or navigates starts with no listener.
//
// Events are delivered on the GTK thread, in the order they were emitted from
// any one thread. The payload travels to the page as a value: it is never
// spliced into script text.
//
// Any thread.
class EventBus {
public:
    // Where the bus hands an event for one web view: the window registry.
    // Called on the GTK thread with the serialised payload.
    using Deliver = std::function<void(std::string const& label, std::string const& event, std::string const& payload_json)>;

    explicit EventBus(Deliver deliver);
    ~EventBus();
    EventBus(EventBus const&) = delete;
    EventBus& operator=(EventBus const&) = delete;

    // To every web view that listens to the event. An error, and nothing sent,
    // for an invalid event name.
    Result<void> emit(std::string_view event, nlohmann::json const& payload);
    // To the web view of one window label, if it listens.
    Result<void> emit_to(std::string_view label, std::string_view event, nlohmann::json const& payload);
    // To every web view that listens, with a payload that is JSON text
    // already; the caller answers for it being one JSON value.
    Result<void> emit_json_text(std::string_view event, std::string payload_json);

    // The page of the web view `label` starts or stops listening to `event`.
    // Listening twice is listening once. An error for an invalid name.
    Result<void> listen(std::string_view label, std::string_view event);
    void unlisten(std::string_view label, std::string_view event);
    // Forgets every listener of one web view: its page reloaded or it closed.
    void forget(std::string_view label);

    bool listens(std::string_view label, std::string_view event) const;

    // Event names are 1 to 256 characters of letters, digits, "-", "/", ":"
    // and "_". The error text: "invalid event name `{name}`: ...".
    static Result<void> check_name(std::string_view event);

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

}

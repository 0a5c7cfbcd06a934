/*
 * Fans named events out to the web views that listen to them. Emitting checks the name, turns the
 * payload into text on the calling thread and posts a task; on the GTK thread that task looks up
 * the listening labels and calls deliver for each. Because the lookup waits until delivery, a
 * listen or unlisten that lands after the emit still counts. The bus owns Impl, queued tasks hold
 * it weakly, and its mutex guards the listener map.
 */
#include "host/event_bus.h"

#include "host/gtk_thread.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <set>

namespace kesmor::host {

struct EventBus::Impl {
    Deliver deliver;
    mutable std::mutex mutex;
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> listeners;  // label -> events

    // The labels that listen to event, now. GTK thread at delivery.
    std::vector<std::string> listening(std::string_view event, std::string_view only) const
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> labels;
        // An empty only matches every label; otherwise just the label equal to it.
        for (auto const& [label, events] : listeners)
            if ((only.empty() || label == only) && events.contains(event))
                labels.push_back(label);
        return labels;
    }
};

namespace {

void post_text(std::weak_ptr<EventBus::Impl> weak, std::string target, std::string event, std::string text)
{
    // The weak pointer keeps a queued event from prolonging the bus's life: if the bus has gone by
    // then, the event is dropped.
    post_to_gtk([weak = std::move(weak), target = std::move(target), event = std::move(event), text = std::move(text)] {
        auto impl = weak.lock();
        if (!impl)
            return;
        // listening returns a copy and releases the mutex, so deliver may call back into listen or
        // forget without deadlocking.
        for (auto const& label : impl->listening(event, target))
            impl->deliver(label, event, text);
    });
}

void post_event(std::weak_ptr<EventBus::Impl> weak, std::string target, std::string event, nlohmann::json const& payload)
{
    // Serialised here, on the sender's thread, so a large payload costs the
    // GTK thread nothing but the hand-over. Text that is not UTF-8 is replaced
    // rather than failing the send.
    auto text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    post_text(std::move(weak), std::move(target), std::move(event), std::move(text));
}

}

EventBus::EventBus(Deliver deliver)
    : m_impl(std::make_shared<Impl>())
{
    m_impl->deliver = std::move(deliver);
}

EventBus::~EventBus() = default;

Result<void> EventBus::check_name(std::string_view event)
{
    if (event.empty() || event.size() > 256)
        return Error { fmt::format("invalid event name `{}`: it must have 1 to 256 characters", event) };
    for (char c : event) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '/' || c == ':' || c == '_';
        if (!allowed)
            return Error { fmt::format(
                "invalid event name `{}`: only letters, digits, '-', '/', ':' and '_' are allowed", event) };
    }
    return {};
}

Result<void> EventBus::emit(std::string_view event, nlohmann::json const& payload)
{
    KESMOR_TRY(check_name(event));
    post_event(m_impl, {}, std::string(event), payload);
    return {};
}

Result<void> EventBus::emit_to(std::string_view label, std::string_view event, nlohmann::json const& payload)
{
    KESMOR_TRY(check_name(event));
    // An empty target means every listener further down, so an empty label must be refused here
    // rather than become a broadcast.
    if (label.empty())
        return Error { "an event target needs a window label" };
    post_event(m_impl, std::string(label), std::string(event), payload);
    return {};
}

Result<void> EventBus::emit_json_text(std::string_view event, std::string payload_json)
{
    KESMOR_TRY(check_name(event));
    // The text is passed on unparsed.
    post_text(m_impl, {}, std::string(event), std::move(payload_json));
    return {};
}

Result<void> EventBus::listen(std::string_view label, std::string_view event)
{
    KESMOR_TRY(check_name(event));
    std::lock_guard lock(m_impl->mutex);
    auto& events = m_impl->listeners[std::string(label)];
    events.emplace(event);
    return {};
}

void EventBus::unlisten(std::string_view label, std::string_view event)
{
    std::lock_guard lock(m_impl->mutex);
    auto found = m_impl->listeners.find(label);
    if (found == m_impl->listeners.end())
        return;
    // Only the event goes; the label's entry stays, possibly with an empty set, until forget.
    if (auto e = found->second.find(event); e != found->second.end())
        found->second.erase(e);
}

void EventBus::forget(std::string_view label)
{
    std::lock_guard lock(m_impl->mutex);
    if (auto found = m_impl->listeners.find(label); found != m_impl->listeners.end())
        m_impl->listeners.erase(found);
}

bool EventBus::listens(std::string_view label, std::string_view event) const
{
    std::lock_guard lock(m_impl->mutex);
    auto found = m_impl->listeners.find(label);
    return found != m_impl->listeners.end() && found->second.contains(event);
}

}

/*
 * Each call looks its window up afresh by label in the application and forwards the work to it, so
 * no window pointer is kept here that could outlive its window. A lookup that finds nothing makes
 * a query answer false and turns an operation into a no-op. Building a window is the one operation
 * that reports an error, and delayed work goes to the GTK loop without touching a window.
 */
#include "spotlight/host_window_system.h"

#include "host/gtk_thread.h"

namespace kesmor::spotlight {

HostWindowSystem::HostWindowSystem(host::App app)
    : m_app(std::move(app))
{
}

bool HostWindowSystem::exists(std::string_view label) const
{
    return m_app.window(label) != nullptr;
}

bool HostWindowSystem::is_visible(std::string_view label) const
{
    auto window = m_app.window(label);
    return window && window->is_visible();
}

bool HostWindowSystem::is_focused(std::string_view label) const
{
    auto window = m_app.window(label);
    return window && window->is_focused();
}

void HostWindowSystem::present(std::string_view label, std::uint32_t event_time)
{
    if (auto window = m_app.window(label))
        window->present(event_time);
}

void HostWindowSystem::hide(std::string_view label)
{
    if (auto window = m_app.window(label))
        window->hide();
}

void HostWindowSystem::center(std::string_view label, double height)
{
    if (auto window = m_app.window(label))
        window->center(height);
}

void HostWindowSystem::set_size(std::string_view label, double width, double height)
{
    if (auto window = m_app.window(label))
        window->set_size(width, height);
}

void HostWindowSystem::round_corners(std::string_view label, double radius)
{
    if (auto window = m_app.window(label))
        window->round_corners(radius);
}

Result<void> HostWindowSystem::create(host::WindowOptions options)
{
    // Only the outcome is passed on; later calls reach the new window through its label.
    auto made = m_app.create_window(std::move(options));
    if (!made.ok())
        return made.release_error();
    return {};
}

void HostWindowSystem::set_close_handler(std::string_view label, std::function<host::CloseAction()> handler)
{
    if (auto window = m_app.window(label))
        window->set_close_handler(std::move(handler));
}

void HostWindowSystem::after(std::chrono::milliseconds delay, std::function<void()> fn)
{
    // Nothing ties fn to this object's life, so whatever fn captures has to guard itself, as
    // Spotlight does with its weak pointer.
    host::post_to_gtk_after(delay, std::move(fn));
}

}

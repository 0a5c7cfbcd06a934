#include "spotlight/spotlight.h"

#include "platform/console.h"
#include "spotlight/window_system.h"

#include <stdexcept>

namespace kesmor::spotlight {

namespace {

constexpr char const* MEETING_TAG = "Meeting";

host::WindowOptions settings_options()
{
    host::WindowOptions options;
    options.label = SETTINGS_WINDOW;
    options.page = "settings";
    options.title = "Settings";
    options.title_from_page = true;
    options.width = 1000;
    options.height = 600;
    // The settings page's own background, shown from the window's first
    // frame, before the page paints.
    options.background_color = std::array<std::uint8_t, 4> { 0x0a, 0x0a, 0x0a, 0xff };
    // Shown by present() right after, with the focus.
    options.visible = false;
    return options;
}

}

Spotlight::Spotlight(WindowSystem& windows, app::AppState& state, std::function<std::string()> foreground_title)
    : m_windows(windows)
    , m_state(state)
    , m_foreground_title(std::move(foreground_title))
{
}

void Spotlight::require_search() const
{
    if (!m_windows.exists(SEARCH_WINDOW))
        throw std::logic_error("the window search does not exist");
}

void Spotlight::attach()
{
    require_search();
    m_windows.hide(SEARCH_WINDOW);
    m_windows.round_corners(SEARCH_WINDOW, SEARCH_CORNER_RADIUS);
    // Also during a meeting: the user closed the window on purpose.
    m_windows.set_close_handler(SEARCH_WINDOW, [this, alive = std::weak_ptr(m_alive)] {
        if (!alive.expired())
            m_windows.hide(SEARCH_WINDOW);
        return host::CloseAction::Cancel;
    });
}

void Spotlight::toggle(std::uint32_t event_time)
{
    require_search();
    if (m_windows.is_visible(SEARCH_WINDOW) && m_windows.is_focused(SEARCH_WINDOW)) {
        if (m_state.meeting_active->get())
            console::line(MEETING_TAG, "Preventing hide via toggle during active meeting");
        else
            m_windows.hide(SEARCH_WINDOW);
        return;
    }
    m_windows.after(CAPTURE_DELAY, [this, event_time, alive = std::weak_ptr(m_alive)] {
        if (alive.expired())
            return;
        auto title = m_foreground_title();
        console::line("DEBUG", "Capturing active window before spotlight: '" + title + "'");
        m_state.last_active_window->set(title);
        show_search(event_time);
    });
}

void Spotlight::show_search(std::uint32_t event_time)
{
    require_search();
    // Centred before it is mapped, so it never shows at its old place first.
    m_windows.center(SEARCH_WINDOW, SEARCH_TALLEST);
    m_windows.present(SEARCH_WINDOW, event_time);
}

void Spotlight::close_search_window()
{
    require_search();
    if (m_state.meeting_active->get()) {
        console::line(MEETING_TAG, "Preventing close during active meeting");
        return;
    }
    m_windows.hide(SEARCH_WINDOW);
}

void Spotlight::center_search_window()
{
    require_search();
    m_windows.center(SEARCH_WINDOW, SEARCH_TALLEST);
}

void Spotlight::set_search_size(double width, double height)
{
    require_search();
    m_windows.set_size(SEARCH_WINDOW, width, height);
}

void Spotlight::open_settings_window()
{
    bool meeting = m_state.meeting_active->get();
    if (m_windows.exists(SETTINGS_WINDOW)) {
        m_windows.present(SETTINGS_WINDOW, 0);
        if (!meeting)
            m_windows.hide(SEARCH_WINDOW);
        return;
    }
    // A second request while the build waits would only fail to build a
    // window of a label that exists by then.
    if (m_settings_pending)
        return;
    m_settings_pending = true;
    m_windows.after(SETTINGS_DELAY, [this, meeting, alive = std::weak_ptr(m_alive)] {
        if (!alive.expired())
            build_settings(meeting);
    });
}

void Spotlight::build_settings(bool meeting)
{
    m_settings_pending = false;
    if (!meeting)
        m_windows.hide(SEARCH_WINDOW);
    if (auto made = m_windows.create(settings_options()); !made.ok()) {
        console::write(console::Stream::Err, "Failed to build settings window: " + made.error().message);
        return;
    }
    // Not cancelled: the window closes, and the spotlight comes back.
    m_windows.set_close_handler(SETTINGS_WINDOW, [this, alive = std::weak_ptr(m_alive)] {
        if (!alive.expired())
            m_windows.present(SEARCH_WINDOW, 0);
        return host::CloseAction::Close;
    });
    m_windows.present(SETTINGS_WINDOW, 0);
}

}

/*
 * Lets the window logic run in tests without a display or an event loop. Code under test calls the
 * overridden operations, which change the map of windows and mostly leave a line in the log. The
 * test plays the rest of the world: it closes windows as the user, moves the focus away and
 * decides when delayed work runs. Operations on an unknown label are logged but change nothing, so
 * a check for a missing window has to come from the code under test.
 */
#pragma once

#include "spotlight/window_system.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kesmor::spotlight::testing {

// Windows in memory. Every operation is written to log ("present search
// 1234", "hide search", "center search for 700", "size search 720x700", "create
// settings"); delayed work waits in timers until run_timers().
class FakeWindowSystem final : public WindowSystem {
public:
    struct FakeWindow {
        host::WindowOptions options;
        bool visible = false;
        bool focused = false;
        double width = 0;
        double height = 0;
        // Empty until set_close_handler fills it; without one, a close request removes the window.
        std::function<host::CloseAction()> close_handler;
    };
    struct Timer {
        // Kept only for tests to inspect; run_timers() ignores it and runs the work in the order
        // it was queued.
        std::chrono::milliseconds delay;
        std::function<void()> fn;
    };

    // The transparent comparison lets find and contains take a string_view without building a
    // string.
    std::map<std::string, FakeWindow, std::less<>> windows;
    std::vector<std::string> log;
    std::vector<Timer> timers;
    // While this is set, create logs the attempt and then fails with it; a test resets it to let
    // creation work again.
    std::optional<Error> create_failure;

    // A window as the configuration makes it: hidden.
    FakeWindow& add(std::string const& label)
    {
        // Adding a label that is already present returns the existing window with its state kept.
        auto& window = windows[label];
        window.options.label = label;
        return window;
    }

    // Runs the work queued so far (not what that work queues in turn).
    void run_timers()
    {
        // The queue is emptied before anything runs, because the work may call after(), and
        // growing the vector during the loop would invalidate its iterators.
        auto due = std::move(timers);
        timers.clear();
        for (auto& timer : due)
            timer.fn();
    }

    // The user asks the window to close, as its close button does.
    void user_closes(std::string const& label)
    {
        auto found = windows.find(label);
        if (found == windows.end())
            return;
        // A copy, so the handler stays alive even if it changes the window's entry while it runs.
        // The window is still in the map at that point.
        auto handler = found->second.close_handler;
        if (handler && handler() == host::CloseAction::Cancel)
            return;
        windows.erase(label);
    }

    // Another program's window takes the focus.
    void focus_elsewhere()
    {
        for (auto& [label, window] : windows)
            window.focused = false;
    }

    bool exists(std::string_view label) const override { return windows.contains(label); }

    bool is_visible(std::string_view label) const override
    {
        auto found = windows.find(label);
        return found != windows.end() && found->second.visible;
    }

    bool is_focused(std::string_view label) const override
    {
        auto found = windows.find(label);
        // Focus counts only while the window is visible, even if a test set the flag on a hidden
        // one.
        return found != windows.end() && found->second.visible && found->second.focused;
    }

    void present(std::string_view label, std::uint32_t event_time) override
    {
        log.push_back(fmt::format("present {} {}", label, event_time));
        auto found = windows.find(label);
        if (found == windows.end())
            return;
        // Clearing the others first keeps the focus on one window at most. Presenting an unknown
        // label has already returned and leaves the focus alone.
        focus_elsewhere();
        found->second.visible = true;
        found->second.focused = true;
    }

    void hide(std::string_view label) override
    {
        log.push_back(fmt::format("hide {}", label));
        if (auto found = windows.find(label); found != windows.end())
            found->second.visible = found->second.focused = false;
    }

    void round_corners(std::string_view label, double radius) override { log.push_back(fmt::format("round {} {}", label, radius)); }
    void center(std::string_view label, double height) override { log.push_back(fmt::format("center {} for {}", label, height)); }

    void set_size(std::string_view label, double width, double height) override
    {
        // Whole numbers print without a fraction, 720.0 as "720", and the expected log lines rely
        // on that.
        log.push_back(fmt::format("size {} {}x{}", label, width, height));
        if (auto found = windows.find(label); found != windows.end()) {
            found->second.width = width;
            found->second.height = height;
        }
    }

    Result<void> create(host::WindowOptions options) override
    {
        log.push_back(fmt::format("create {}", options.label));
        if (create_failure)
            return *create_failure;
        if (windows.contains(options.label))
            return Error { fmt::format("a window with the label `{}` already exists", options.label) };
        auto& window = windows[options.label];
        // The sizes and the flag are copied before options is moved from below.
        window.width = options.width;
        window.height = options.height;
        window.visible = options.visible;
        window.options = std::move(options);
        return {};
    }

    void set_close_handler(std::string_view label, std::function<host::CloseAction()> handler) override
    {
        if (auto found = windows.find(label); found != windows.end())
            found->second.close_handler = std::move(handler);
    }

    void after(std::chrono::milliseconds delay, std::function<void()> fn) override
    {
        timers.push_back({ delay, std::move(fn) });
    }
};

}

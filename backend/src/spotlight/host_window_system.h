#pragma once

#include "host/application.h"
#include "spotlight/window_system.h"

namespace kesmor::spotlight {

// The window system of the running application. GTK thread, like its
// interface; the delayed work is dropped when the loop has stopped.
class HostWindowSystem final : public WindowSystem {
public:
    explicit HostWindowSystem(host::App app);

    bool exists(std::string_view label) const override;
    bool is_visible(std::string_view label) const override;
    bool is_focused(std::string_view label) const override;
    void present(std::string_view label, std::uint32_t event_time) override;
    void hide(std::string_view label) override;
    void center(std::string_view label, double height) override;
    void set_size(std::string_view label, double width, double height) override;
    void round_corners(std::string_view label, double radius) override;
    Result<void> create(host::WindowOptions options) override;
    void set_close_handler(std::string_view label, std::function<host::CloseAction()> handler) override;
    void after(std::chrono::milliseconds delay, std::function<void()> fn) override;

private:
    host::App m_app;
};

}

#pragma once

#include "host/asset_table.h"
#include "host/bridge_router.h"
#include "host/content_security_policy.h"
#include "host/window_options.h"
#include "platform/result.h"

#include <cassert>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace kesmor::platform {
class KnownFolders;
}

namespace kesmor::host {

class EventBus;
class Window;

// The app origin: pages, scripts and assets are served from here.
inline constexpr char const* APP_SCHEME = "app";
inline constexpr char const* APP_ORIGIN = "app://localhost";

// What the host needs of the application's built-in configuration.
struct HostConfig {
    // Names the data folders (app_local_data_folder).
    std::string identifier;
    // Made when the loop starts, before the setup hook runs.
    std::vector<WindowOptions> windows;
    // Sent with every page, with the table's script hashes added to script-src.
    ContentSecurityPolicy policy;
    // Must outlive the application (the generated table is static data).
    AssetTable const* assets = nullptr;
    // RGBA rows, icon_width * icon_height * 4 bytes; the windows' icon.
    std::vector<std::uint8_t> default_icon_rgba;
    int icon_width = 0;
    int icon_height = 0;
    // Lets WebKit's WebDriver drive the program (--automation).
    bool automation = false;
    // The application draws itself dark: what GTK draws itself (menus,
    // native controls) takes the dark variant of the theme.
    bool dark = false;
};

// Values the application keeps for its life, one per type, reached by type
// from every command and callback. Any thread once the application runs.
class StateRegistry {
public:
    // Registers the state; a second value of one type is a bug.
    template<typename T>
    void manage(std::shared_ptr<T> value)
    {
        [[maybe_unused]] bool added = m_states.emplace(std::type_index(typeid(T)), std::move(value)).second;
        assert(added && "each state type is registered once");
    }

    // The state of type T; asking for one never registered is a bug.
    template<typename T>
    T& get() const
    {
        auto found = m_states.find(std::type_index(typeid(T)));
        assert(found != m_states.end() && "state type not managed");
        return *static_cast<T*>(found->second.get());
    }

    template<typename T>
    std::shared_ptr<T> shared() const
    {
        auto found = m_states.find(std::type_index(typeid(T)));
        if (found == m_states.end())
            return nullptr;
        return std::static_pointer_cast<T>(found->second);
    }

private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
};

class App;
class WeakApp;

// The setup hook: runs once on the GTK thread when the loop has started and the
// configured windows exist. An error ends the start-up.
using SetupHook = std::function<Result<void>(App& app)>;

// Assembles the application before it runs: services, state, the command
// handler and the setup hook. Main thread, before build().
class AppBuilder {
public:
    explicit AppBuilder(std::unique_ptr<platform::KnownFolders> folders);
    ~AppBuilder();
    AppBuilder(AppBuilder&&) noexcept;
    AppBuilder& operator=(AppBuilder&&) noexcept;

    // Host services, command handler and grant check.
    BridgeRouter& router();
    StateRegistry& states();
    void set_setup_hook(SetupHook hook);
    // Opens links that leave the app (http, https, mailto, tel) in place of
    // the system's handler; the shell service or a test installs it.
    void set_link_opener(std::function<void(std::string const& url)> opener);
    // Runs once on the GTK thread when the application starts, before the
    // configured windows are made and before the setup hook: services that
    // need the running application (its windows, events, data folder) take
    // it here. Hooks run in the order they were added.
    void on_start(std::function<void(App const& app)> hook);
    // Runs on the GTK thread whenever the page of a web view goes away: it
    // reloaded or navigated (a new document commits), its web process ended,
    // or its window closed. The label is the window's.
    void on_page_gone(std::function<void(std::string const& label)> handler);

    // Starts the window system and builds the application: the shared web
    // context, the app scheme, the data folders. Nothing is shown yet. An
    // error when there is no display or the data folder is unknown.
    Result<App> build(HostConfig config);

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

// A handle of the running application; copies share it. Unless said
// otherwise, members run on any thread.
class App {
public:
    // Runs the GTK loop on the calling thread, which becomes the GTK thread:
    // makes the configured windows, runs the setup hook, then handles events
    // until exit(). Answers the exit status, or an error when a configured
    // window or the setup hook failed ("Failed to setup app: ...").
    Result<int> run();

    // The first half of run(): records the calling thread as the GTK thread,
    // makes the configured windows and runs the setup hook, without running
    // the loop. For tests and benchmarks that drive the loop themselves
    // (iterate_gtk_until).
    Result<void> start();

    // Ends the loop; run() then answers status.
    void exit(int status) const;

    EventBus& events() const;
    StateRegistry const& states() const;
    template<typename T>
    T& state() const { return states().template get<T>(); }

    // The window of that label, or nullptr. GTK thread.
    std::shared_ptr<Window> window(std::string_view label) const;
    // The labels of the open windows. GTK thread.
    std::vector<std::string> window_labels() const;
    // Builds a window and its web view on the app page of options.page. An
    // error when the label is taken ("a window with the label `{}` already
    // exists") or empty. GTK thread.
    Result<std::shared_ptr<Window>> create_window(WindowOptions options) const;

    // $XDG_DATA_HOME/<identifier>, created on the first call.
    Result<std::filesystem::path> app_local_data_folder() const;
    HostConfig const& config() const;

    // A handle that does not keep the application alive.
    WeakApp weak() const;

    struct Impl;
    explicit App(std::shared_ptr<Impl> impl);

private:
    std::shared_ptr<Impl> m_impl;
};

// What the application's own parts (its services) hold of it: a strong handle
// there would keep the application alive through itself. Any thread.
class WeakApp {
public:
    WeakApp() = default;
    // The application, or nothing once it has gone.
    std::optional<App> lock() const;

private:
    friend class App;
    std::weak_ptr<App::Impl> m_impl;
};

}

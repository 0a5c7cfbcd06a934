#pragma once

// The program's application built in the calling process, as run_app builds it
// (states, command handler, setup hook, the configured windows and real
// pages), in private XDG folders, driven by pumping the GTK loop. For the
// integration tests and the benchmarks; needs a display. Header-only, so that
// the benchmarks can use it without the test libraries.

#include "app/app_state.h"
#include "app/hooks.h"
#include "app_context.h"
#include "app_config.h"
#include "db/open_database.h"
#include "host/application.h"
#include "host/gtk_thread.h"
#include "host/window.h"
#include "platform/known_folders.h"
#include "platform/system_platform.h"
#include "state/database_states.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>

namespace kesmor::testing {

class InProcessProgram {
public:
    // Points HOME and the XDG folders of this process under root, builds the
    // application and starts it: the windows exist and the setup hook ran
    // (started() says how it went).
    explicit InProcessProgram(std::filesystem::path const& root)
    {
        setenv("HOME", (root / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        // The web process's shader cache would outlive the folders.
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        std::filesystem::create_directories(root / "home");

        auto database = db::open_database_at(root / "quilm.db");
        if (!database.ok())
            throw std::runtime_error(database.error().message);
        host::AppBuilder builder(platform::make_known_folders());
        builder.states().manage(std::make_shared<app::AppState>());
        builder.states().manage(std::make_shared<TicketState>(TicketState { database.value() }));
        builder.states().manage(std::make_shared<MemoryState>(MemoryState { database.value() }));
        app::install_command_handler(builder);
        builder.set_setup_hook(app::setup_app);

        auto context = config::generate_context(config::packaged_assets());
        if (!context.ok())
            throw std::runtime_error(context.error().message);
        host::HostConfig config;
        config.identifier = context->config.identifier;
        config.windows = context->config.windows;
        config.policy = context->config.policy;
        config.assets = context->assets;
        config.default_icon_rgba = context->default_window_icon;
        config.icon_width = config::DEFAULT_ICON_SIZE;
        config.icon_height = config::DEFAULT_ICON_SIZE;
        config.dark = true;
        auto app = builder.build(std::move(config));
        if (!app.ok())
            throw std::runtime_error(app.error().message);
        m_app.emplace(std::move(app).value());
        m_started = m_app->start();
    }

    ~InProcessProgram()
    {
        for (auto const& label : m_app->window_labels())
            if (auto window = m_app->window(label))
                window->destroy();
        pump_for(std::chrono::milliseconds(50));
        app::stop_app();
    }

    InProcessProgram(InProcessProgram const&) = delete;
    InProcessProgram& operator=(InProcessProgram const&) = delete;

    Result<void> const& started() const { return m_started; }
    host::App& app() { return *m_app; }
    std::shared_ptr<host::Window> window(std::string const& label) { return m_app->window(label); }

    bool until(std::function<bool()> const& condition, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        return host::iterate_gtk_until(condition, limit);
    }

    void pump_for(std::chrono::milliseconds time)
    {
        host::iterate_gtk_until([] { return false; }, time);
    }

    // Runs body as an async function in the window's page and waits for its value.
    Result<nlohmann::json> eval(host::Window& window, std::string const& body,
        std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        auto result = std::make_shared<std::optional<Result<nlohmann::json>>>();
        window.evaluate(body, [result](Result<nlohmann::json> value) { result->emplace(std::move(value)); });
        if (!until([&] { return result->has_value(); }, limit))
            return Error { "the page did not answer in time" };
        return std::move(**result);
    }

    // Waits until the window's page has loaded its bridge module.
    bool ready(host::Window& window)
    {
        return until([&] {
            auto booted = eval(window, "return document.readyState === 'complete' && !!globalThis.__KESMOR_HOST__;",
                std::chrono::seconds(2));
            return booted.ok() && booted.value() == true;
        }, std::chrono::seconds(30));
    }

    // Invokes an application command from the window's page: {"value": …} or
    // {"error": text}.
    Result<nlohmann::json> invoke(host::Window& window, std::string const& command, nlohmann::json const& args = nlohmann::json::object())
    {
        return eval(window,
            "try { return { value: await __KESMOR_HOST__.invoke(" + nlohmann::json(command).dump() + ", "
                + args.dump() + ") ?? null }; } catch (error) { return { error: String(error) }; }");
    }

private:
    std::optional<host::App> m_app;
    Result<void> m_started = Error { "not started" };
};

}

#include "app/run_app.h"

#include "app/app_state.h"
#include "app/context_thread.h"
#include "app/hooks.h"
#include "app/leftover_sweep.h"
#include "app/panic_hook.h"
#include "app_context.h"
#include "db/open_database.h"
#include "host/application.h"
#include "platform/console.h"
#include "platform/known_folders.h"
#include "platform/system_platform.h"
#include "state/database_states.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kesmor::app {
namespace {

bool has_flag(int argc, char** argv, std::string_view flag)
{
    for (int i = 1; i < argc; ++i)
        if (argv[i] == flag)
            return true;
    return false;
}

host::HostConfig host_config(config::AppContext const& context, bool automation)
{
    host::HostConfig host;
    host.identifier = context.config.identifier;
    host.windows = context.config.windows;
    host.policy = context.config.policy;
    host.assets = context.assets;
    host.default_icon_rgba = context.default_window_icon;
    host.icon_width = config::DEFAULT_ICON_SIZE;
    host.icon_height = config::DEFAULT_ICON_SIZE;
    host.automation = automation;
    host.dark = true;
    return host;
}

}

void run_app(int argc, char** argv)
{
    console::line("MAIN", "Starting Kesmor...");
    install_panic_hook();
    // A write to a pipe or socket whose reader has gone (a child process, a
    // peer) fails with EPIPE where it is made instead of ending the program.
    // Children get the default disposition back when they start.
    std::signal(SIGPIPE, SIG_IGN);

    auto folders = platform::make_known_folders();
    auto opened = db::open_database(*folders);
    if (!opened.ok())
        fatal("Failed to initialize database: " + opened.error().message);
    std::shared_ptr<db::Database> database = std::move(opened).value();

    host::AppBuilder builder(platform::make_known_folders());
    register_host_services(builder);

    builder.states().manage(std::make_shared<AppState>());
    builder.states().manage(std::make_shared<TicketState>(TicketState { database }));
    builder.states().manage(std::make_shared<MemoryState>(MemoryState { std::move(database) }));

    install_command_handler(builder);
    builder.set_setup_hook(setup_app);

    config::AppContext context = build_context_thread();

    // Before the first window, so that nothing of this run is written yet;
    // a run still under way beside this one holds its own entries locked.
    sweep_leftovers(program_leftover_folders(*folders, context.config.identifier));

    install_command_grants(builder, context);
    auto app = builder.build(host_config(context, has_flag(argc, argv, "--automation")));
    if (!app.ok())
        fatal("erro: " + app.error().message);

    auto status = app->run();
    if (!status.ok())
        fatal(status.error().message);
    stop_app();
    // The process ends here, without unwinding what is left (the host, the
    // states): nothing of it has work to finish.
    std::fflush(nullptr);
    std::_Exit(status.value());
}

}

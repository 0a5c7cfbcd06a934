/*
 * Checks for a newer version in two ways. start_update_check works in the background and reports
 * the outcome to the console, the event bus and the desktop; answer_update_check works on the
 * calling thread and hands the outcome back as JSON or an error. Each creates its own update
 * service from the built-in source.
 */
#include "app/update_check.h"

#include "host/application.h"
#include "host/event_bus.h"
#include "host/panic.h"
#include "platform/console.h"
#include "platform/notifier.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace kesmor::app {
namespace {

// Sends one outcome to three channels. The console line is always written; the event and the
// notification are skipped when their part is unset, and a notification that fails is ignored.
void tell(UpdateReporter const& reporter, console::Stream stream, std::string const& line, std::string_view event,
    nlohmann::json const& payload, platform::Toast toast)
{
    console::write(stream, line);
    if (reporter.emit)
        reporter.emit(event, payload);
    if (reporter.notifier)
        (void)reporter.notifier->show(toast);
}

}

void check_for_updates(Result<services::UpdateService> const& updater, UpdateReporter const& reporter)
{
    // Without an updater only the console hears of it: no event and no notification.
    if (!updater.ok()) {
        console::write(console::Stream::Err, "Updater not available: " + updater.error().message);
        return;
    }
    auto outcome = updater.value().check();
    if (!outcome.ok()) {
        auto const& error = outcome.error().message;
        tell(reporter, console::Stream::Err, "Update check failed: " + error, "update-error", error,
            { "Erro ao Verificar Atualização", "Não foi possível verificar. " + error });
    } else if (auto const& update = outcome.value()) {
        // For version 2.1.0 the console line ends in "2.1.0", the event carries the string "2.1.0"
        // and the notification reads "Nova versão 2.1.0 disponível!".
        tell(reporter, console::Stream::Out, "Update available: " + update->version, "update-available", update->version,
            { "Atualização Disponível", fmt::format("Nova versão {} disponível!", update->version) });
    } else {
        // An empty outcome means there is nothing newer; the event then carries JSON null.
        tell(reporter, console::Stream::Out, "No update available", "update-not-available", nullptr,
            { "Quilm Atualizado", "Você já tem a versão mais recente." });
    }
}

void start_update_check(host::App const& app)
{
    UpdateReporter reporter;
    reporter.emit = [app](std::string_view event, nlohmann::json const& payload) { (void)app.events().emit(event, payload); };
    reporter.notifier = app.states().shared<platform::Notifier>();
    // The task holds what it uses, so it may outlive the loop; the process
    // ends without waiting for it.
    std::thread([reporter = std::move(reporter)] {
        // An exception escaping a thread's function would terminate the process, so the whole
        // check runs inside the guard.
        host::guard_callback(
            [&] { check_for_updates(services::UpdateService::create(services::built_in_update_source()), reporter); });
    }).detach();
}

Result<nlohmann::json> answer_update_check()
{
    auto updater = services::UpdateService::create(services::built_in_update_source());
    if (!updater.ok())
        return Error { "Updater not available: " + updater.error().message };
    auto outcome = KESMOR_TRY(updater.value().check());
    return services::update_check_answer(outcome, updater.value().current_version());
}

}

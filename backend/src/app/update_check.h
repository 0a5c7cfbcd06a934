#pragma once

#include "platform/result.h"
#include "services/update_service.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <string_view>

namespace kesmor::host {
class App;
}
namespace kesmor::platform {
class Notifier;
}

namespace kesmor::app {

// Where a check's outcome is told: the windows (an event to all of them,
// its failure ignored) and the desktop (a notification, its failure ignored).
struct UpdateReporter {
    std::function<void(std::string_view event, nlohmann::json const& payload)> emit;
    std::shared_ptr<platform::Notifier> notifier;
};

// One check from scratch, told three ways, always in this order: a console
// line, an event, a notification (in Portuguese):
// - no newer release: "No update available", "update-not-available" (null),
//   "Quilm Atualizado" / "Você já tem a versão mais recente.";
// - a newer one: "Update available: {v}", "update-available" ("{v}"),
//   "Atualização Disponível" / "Nova versão {v} disponível!";
// - a failure: "Update check failed: {e}" (standard error), "update-error"
//   ("{e}"), "Erro ao Verificar Atualização" / "Não foi possível verificar. {e}".
// Without an updater only "Updater not available: {reason}" is printed, on
// standard error. Blocks for the check; any thread.
void check_for_updates(Result<services::UpdateService> const& updater, UpdateReporter const& reporter);

// Starts a check of the built-in update source, as the tray's "Verificar
// Atualizações" asks, on a task of its own, and returns at once; each pick
// starts its own. The events go to the application's windows and the
// notification through its shared notifier. GTK thread.
void start_update_check(host::App const& app);

// What plugin:updater|check answers for the built-in source: null, the
// newer release (services::update_check_answer), or the error text; for no
// updater, "Updater not available: {reason}". Blocks; any thread.
Result<nlohmann::json> answer_update_check();

}

/*
 * Runs the caller's check for the one command it knows; an empty function gives a fixed error
 * instead of being called.
 */
#include "services/updater/updater_service.h"

#include "services/service_arguments.h"

#include <nlohmann/json.hpp>

namespace kesmor::host {

Result<nlohmann::json> call_updater_command(std::string_view command, std::function<Result<nlohmann::json>()> const& check)
{
    if (command == "check")
        return check ? check() : Error { UPDATE_CHECK_NOT_BUILT };
    return Error { arguments::command_not_found("updater", command) };
}

}

/*
 * Picks one of four app facts by the command's name and answers it as a JSON string; a name
 * outside these four gets the command-not-found error for "app".
 */
#include "services/app/app_service.h"

#include "services/service_arguments.h"

#include <nlohmann/json.hpp>

namespace kesmor::host {

Result<nlohmann::json> call_app_command(AppFacts const& facts, std::string_view command)
{
    if (command == "name")
        return nlohmann::json(facts.name);
    if (command == "version")
        return nlohmann::json(facts.version);
    if (command == "identifier")
        return nlohmann::json(facts.identifier);
    if (command == "shell_version")
        return nlohmann::json(facts.host_version);
    return Error { arguments::command_not_found("app", command) };
}

}

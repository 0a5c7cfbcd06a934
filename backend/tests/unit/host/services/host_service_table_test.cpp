/*
 * Holds the list of registered host services against the command grants. One test goes from each
 * granted command to its fate, then from each command served in a build back to a service that
 * answers it. The other fixes the order of the first services and rules out double names.
 */
#include "host/host_services.h"

#include "permissions/command_grants.h"
#include "permissions/host_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace kesmor::host {
namespace {

struct Parts {
    std::string service;
    std::string command;
};

Parts split(std::string const& full)
{
    // The first 7 characters are the prefix "plugin:". For "plugin:shell|open" the bar is at 12,
    // so the service is the 12 - 7 = 5 characters "shell" and the command is "open". A name must
    // have both the prefix and the bar.
    auto bar = full.find('|');
    return { full.substr(7, bar - 7), full.substr(bar + 1) };
}

// Every command the windows are granted is refused at admission, answered
// with the uniform error, or carried out by a service, and never two of
// these.
TEST(HostServiceTable, GivesEveryGrantedCommandExactlyOneFate)
{
    auto names = host_service_names();
    for (auto const& [full, _] : config::CommandGrants::builtin().allowed()) {
        auto [service, command] = split(full);
        EXPECT_NE(std::find(names.begin(), names.end(), service), names.end()) << "no service registered for " << full;
        bool refused = config::is_refused_host_command(full, config::BuildKind::Release);
        bool unsupported = config::is_unsupported_host_command(full);
        bool answered = host_service_answers(service, command);
        // Developer tools are carried out in debug builds and refused in others.
        if (full == config::DEVELOPER_TOOLS_COMMAND) {
            EXPECT_TRUE(refused && answered && !unsupported);
            continue;
        }
        // Each flag counts as 0 or 1, so a sum of 0 means no fate and 2 or more means competing
        // ones.
        EXPECT_EQ(int(refused) + int(unsupported) + int(answered), 1) << full;
    }
    for (auto build : { config::BuildKind::Debug, config::BuildKind::Release })
        for (auto const& full : config::served_host_commands(config::CommandGrants::builtin(), build)) {
            auto [service, command] = split(full);
            EXPECT_TRUE(host_service_answers(service, command)) << full;
        }
}

TEST(HostServiceTable, RegistersTheStartUpServicesFirstAndInTheirOrder)
{
    auto names = host_service_names();
    std::vector<std::string_view> first(names.begin(), names.begin() + 7);
    EXPECT_EQ(first, (std::vector<std::string_view> { "store", "autostart", "global-shortcut", "notification", "shell",
                         "process", "updater" }));
    // A set drops duplicates, so equal sizes mean that no name is registered twice.
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size());
}

}
}

#pragma once

#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace kesmor::platform {
class KnownFolders;
class MachineId;
}

// The assistant's identity as an agent on this machine, kept in
// "~/.quilm/identity.json" and made the first time it is asked for. Its key
// texts are stable labels derived from the machine name; nothing signs with
// them.
namespace kesmor::identity {

// What the identity needs. Start-up builds one; the folders and machine
// outlive it. The module keeps no state: any thread.
struct IdentityContext {
    platform::KnownFolders const& folders;
    platform::MachineId const& machine;
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

// The record in memory. signing_key is the derived signing key text, which
// is never written or returned by the command.
struct AgentIdentity {
    std::string id;
    std::string username;
    std::string public_key;
    std::string signing_key;
    std::string machine_name;
    std::string created_at;
};

// "<home>/.quilm/identity.json".
std::filesystem::path identity_file_path(std::filesystem::path const& home);

// The time as RFC 3339 in UTC: seconds, then a fraction of 3, 6 or 9 digits
// when the time has one (the shortest that shows it exactly), then "+00:00".
std::string rfc3339_utc(std::chrono::system_clock::time_point time);

// Reads the identity file, or makes, writes and returns a new record when
// there is none. A file that cannot be read or parsed is reported and left
// alone, never replaced. Errors: "No home directory", "Failed to read
// identity: {}", "Failed to parse identity: {}", "Failed to create directory:
// {}", "Failed to serialize: {}", "Failed to write identity: {}".
Result<AgentIdentity> load_or_create_identity(IdentityContext const& context);

// {"createdAt", "id", "machineName", "publicKey", "username"}, or the errors
// of load_or_create_identity.
Result<nlohmann::json> get_agent_identity(IdentityContext& context);

}

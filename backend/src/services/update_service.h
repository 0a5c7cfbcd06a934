#pragma once

#include "platform/result.h"
#include "services/minisign.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace kesmor::services {

// Where releases are announced and who signs them.
struct UpdateSource {
    // The HTTPS address of the JSON release manifest; its signature is at the
    // same address with ".minisig" added.
    std::string endpoint;
    // The Base64 of the minisign public-key file of the release signing key.
    std::string public_key;
    // This program's version, a semantic version.
    std::string current_version;
    // Certificate authorities to trust in place of the system's (tests).
    std::string ca_file;
    std::chrono::milliseconds timeout { 30'000 };
};

// A release newer than this program.
struct AvailableUpdate {
    std::string version;  // as the manifest writes it
    nlohmann::json manifest;
};

// The outcome of a check that could be made: a newer release, or nothing.
using UpdateCheck = std::optional<AvailableUpdate>;

// Asks the release server whether a newer release is published, trusting only
// a manifest signed with the configured key: the manifest and its signature
// are fetched over HTTPS only (redirects too), each at most
// MAX_DOWNLOAD_BYTES and the source's timeout, and the signature is checked
// before the manifest is read. Its "version" is compared with the program's
// by semantic-version precedence (a pre-release comes before its release).
// Nothing is stored and nothing downloaded besides the two files. Any
// thread; checks may overlap.
class UpdateService {
public:
    static constexpr std::size_t MAX_DOWNLOAD_BYTES = 1 << 20;

    // Fails with why there is no updater: "no update address is configured",
    // "the update address is not an HTTPS address", "no release signing key
    // is configured", "the release signing key cannot be read: {}", "the
    // program's version {} is not a semantic version".
    static Result<UpdateService> create(UpdateSource source);

    // The outcome, or why the check failed: the server could not be reached
    // or answered an error, the signature is missing or does not verify, the
    // manifest is not JSON or has no readable version.
    Result<UpdateCheck> check() const;

    std::string const& current_version() const { return m_source.current_version; }

private:
    UpdateService(UpdateSource source, minisign::PublicKey key)
        : m_source(std::move(source))
        , m_key(key)
    {
    }

    UpdateSource m_source;
    minisign::PublicKey m_key;
};

// The source of the built-in configuration: its update address and key, and
// the program's version.
UpdateSource built_in_update_source();

// How plugin:updater|check answers an outcome: null for no newer release,
// else {"body", "currentVersion", "date", "rawJson", "version"} from the
// manifest's "notes" and "pub_date" (null when absent) and the manifest itself.
nlohmann::json update_check_answer(UpdateCheck const& check, std::string const& current_version);

}

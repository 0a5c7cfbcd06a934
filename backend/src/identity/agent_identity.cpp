/*
 * Loads this machine's identity from a JSON file under the home directory, or creates it there.
 * get_agent_identity asks load_or_create_identity, which looks for the file and goes on to
 * load_identity or create_identity; the latter turns back to load_identity when another process
 * has written the file first. The file holds the seed under signing_key, while the record in
 * memory holds the text derived from it, so both paths derive it in the same way.
 */
#include "identity/agent_identity.h"

#include "identity/key_text.h"
#include "identity/private_identity.h"
#include "identity/user_name.h"
#include "platform/atomic_file.h"
#include "platform/known_folders.h"
#include "platform/machine_id.h"
#include "platform/utf8.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kesmor::identity {
namespace {

Result<std::string> read_whole_file(std::filesystem::path const& file)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Error { std::strerror(errno) };
    std::string content;
    char buffer[4096];
    while (true) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A signal can interrupt a read before it has delivered a byte; that is no failure, so the
        // read is repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // Saved before close, which may set errno itself and hide the reason the read failed.
            int failure = errno;
            ::close(fd);
            return Error { std::strerror(failure) };
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

Result<AgentIdentity> load_identity(std::filesystem::path const& file)
{
    auto text = read_whole_file(file);
    if (!text.ok())
        return Error { "Failed to read identity: " + text.error().message };
    // Checked ahead of the parser, so that bytes that are not UTF-8 are reported as a read failure
    // and not as a parse failure.
    if (utf8::find_invalid(text.value()))
        return Error { "Failed to read identity: stream did not contain valid UTF-8" };
    auto stored = deserialize_private_identity(text.value());
    if (!stored.ok())
        return Error { "Failed to parse identity: " + stored.error().message };

    auto& record = stored.value();
    // The stored signing_key is the seed. A record without one falls back to its id, which
    // create_identity sets to the same seed. Seed and user name are worked out here because the
    // moves below empty the record.
    std::string seed = record.signing_key.value_or(record.id);
    std::string username = record.username ? *record.username : make_user_name(record.machine_name, record.id);
    // The public key and machine name are taken as stored, so a host that is renamed later keeps
    // its identity. Only the signing key text is derived again.
    return AgentIdentity {
        .id = std::move(record.id),
        .username = std::move(username),
        .public_key = std::move(record.public_key),
        .signing_key = derive_key_text(seed, SIGNING_LABEL),
        .machine_name = std::move(record.machine_name),
        .created_at = std::move(record.created_at),
    };
}

Result<AgentIdentity> create_identity(std::filesystem::path const& file, IdentityContext const& context)
{
    auto host = context.machine.host_name();
    // Invalid bytes are replaced because the JSON serializer throws on text that is not UTF-8. The
    // seed is then made from the replaced name, the same text that is stored.
    std::string machine_name = host ? utf8::replace_invalid(*host) : "unknown";
    std::string seed = identity_seed(machine_name);

    AgentIdentity identity {
        .id = seed,
        .username = make_user_name(machine_name, seed),
        .public_key = derive_key_text(seed, PUBLIC_LABEL),
        .signing_key = derive_key_text(seed, SIGNING_LABEL),
        .machine_name = machine_name,
        .created_at = rfc3339_utc(context.now()),
    };

    std::error_code failure;
    // A directory that already exists is no failure. This has to come before the write, which is
    // told to fail on missing folders.
    std::filesystem::create_directories(file.parent_path(), failure);
    if (failure)
        return Error { "Failed to create directory: " + failure.message() };

    std::string text;
    try {
        // The seed goes into signing_key, not identity.signing_key. load_identity derives from
        // what it finds here, so storing the derived text would derive it twice and give another
        // key after a reload.
        text = serialize_private_identity(PrivateIdentity {
            .id = identity.id,
            .username = identity.username,
            .public_key = identity.public_key,
            .signing_key = seed,
            .machine_name = identity.machine_name,
            .created_at = identity.created_at,
        });
    } catch (nlohmann::json::exception const& e) {
        return Error { fmt::format("Failed to serialize: {}", e.what()) };
    }

    // Keep a file that another process placed meanwhile: the identity is
    // never replaced once it exists, so that one is returned instead.
    auto written = platform::write_atomically(
        file, text, { .existing = platform::ExistingFile::Keep, .missing_folders = platform::MissingFolders::Fail });
    if (!written.ok())
        return Error { "Failed to write identity: " + written.error().message };
    // The record built above is dropped, since the one on disk may differ from it, for example in
    // created_at.
    if (written.value() == platform::AtomicWrite::KeptExisting)
        return load_identity(file);
    return identity;
}

}

std::filesystem::path identity_file_path(std::filesystem::path const& home)
{
    return home / ".quilm" / "identity.json";
}

std::string rfc3339_utc(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    auto exact = time_point_cast<nanoseconds>(time);
    // floor and not a truncating cast, so that times before 1970 work: one second before the epoch
    // falls on day 1969-12-31, and the rest is a positive 23:59:59.
    auto day = floor<days>(exact);
    year_month_day date { day };
    hh_mm_ss clock { exact - day };
    auto nanos = clock.subseconds().count();

    // The largest unit that divides the nanoseconds evenly sets the number of digits: 500000000
    // gives ".500", 1500000 gives ".001500" and 1500 gives ".000001500".
    std::string fraction;
    if (nanos % 1'000'000'000 == 0)
        fraction = "";
    else if (nanos % 1'000'000 == 0)
        fraction = fmt::format(".{:03}", nanos / 1'000'000);
    else if (nanos % 1'000 == 0)
        fraction = fmt::format(".{:06}", nanos / 1'000);
    else
        fraction = fmt::format(".{:09}", nanos);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
        clock.minutes().count(), clock.seconds().count(), fraction);
}

Result<AgentIdentity> load_or_create_identity(IdentityContext const& context)
{
    auto home = context.folders.home();
    if (!home)
        return Error { "No home directory" };
    auto file = identity_file_path(*home);

    struct stat info { };
    // A file that exists is only ever loaded from here on; if that fails, the error goes to the
    // caller and create_identity is not tried.
    if (::stat(file.c_str(), &info) == 0)
        return load_identity(file);
    // Only a file that is surely absent is created; one whose metadata cannot
    // be read may still be there and must not be replaced.
    if (errno != ENOENT && errno != ENOTDIR)
        return Error { fmt::format("Failed to read identity: {}", std::strerror(errno)) };
    // ENOTDIR also leads here. It means that a part of the path is not a directory, and
    // create_directories then reports the failure.
    return create_identity(file, context);
}

Result<nlohmann::json> get_agent_identity(IdentityContext& context)
{
    auto identity = KESMOR_TRY(load_or_create_identity(context));
    return nlohmann::json {
        { "createdAt", identity.created_at },
        { "id", identity.id },
        { "machineName", identity.machine_name },
        { "publicKey", identity.public_key },
        { "username", identity.username },
    };
}

}

/*
 * Keeps one JSON object in memory between an explicit load and an explicit save. Store::open reads
 * the file through read_contents and builds a Store only when that succeeds; the accessors then
 * work on the memory copy under m_mutex and hand out copies. Only reload and save touch the disk
 * afterwards; they hold m_save_mutex throughout and take m_mutex for short steps inside it, an
 * order that must be kept to avoid a deadlock. A failed reload sets file_unreadable, which save
 * checks before it writes.
 */
#include "services/store/store.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace kesmor::host {
namespace {

using nlohmann::json;

// The file's text, or nullopt when there is no file.
Result<std::optional<std::string>> read_file(std::filesystem::path const& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file is an empty store; other failures, such as a lack of permission,
        // must surface, or a later save would replace a file nobody has read.
        if (errno == ENOENT)
            return std::optional<std::string> {};
        return Error { std::strerror(errno) };
    }
    std::string text;
    char buffer[16384];
    while (true) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            // close may change errno, so the reason is put aside first.
            int error = errno;
            ::close(fd);
            return Error { std::strerror(error) };
        }
        if (count == 0)
            break;
        text.append(buffer, static_cast<size_t>(count));
    }
    ::close(fd);
    return std::optional<std::string>(std::move(text));
}

// The defaults with the file's entries laid over them.
Result<json> read_contents(std::filesystem::path const& path, json const& defaults)
{
    auto text = read_file(path);
    if (!text.ok())
        return Error { fmt::format("Failed to load store {}: {}", path.string(), text.error().message) };
    json contents = defaults;
    // A file that holds nothing has nothing to lose either: it is an empty
    // store, like a missing one.
    if (!text.value() || text.value()->empty())
        return contents;
    // With exceptions switched off, bad input gives a discarded value instead of a throw, so the
    // failure can go back as a Result.
    auto parsed = json::parse(*text.value(), nullptr, false);
    if (parsed.is_discarded())
        return Error { fmt::format(
            "Failed to load store {}: the file is not valid JSON; it is kept as it is", path.string()) };
    if (!parsed.is_object())
        return Error { fmt::format(
            "Failed to load store {}: the file does not hold a JSON object; it is kept as it is", path.string()) };
    // Only top-level keys are merged: defaults {"a":{"x":1},"b":2} under a file {"a":{"y":3}} give
    // {"a":{"y":3},"b":2}.
    for (auto& [key, value] : parsed.items())
        contents[key] = std::move(value);
    return contents;
}

}

struct Store::State {
    json values = json::object();
    json defaults = json::object();
    // Set when a reload found a file it could not read: saving would destroy it.
    bool file_unreadable = false;
};

Result<std::shared_ptr<Store>> Store::open(
    std::filesystem::path path, json const& defaults, platform::AtomicWriteOptions write_options)
{
    auto state = std::make_unique<State>();
    // Anything but an object, null included, leaves the defaults as the empty object, so the
    // contents built from them are an object too.
    if (defaults.is_object())
        state->defaults = defaults;
    state->values = KESMOR_TRY(read_contents(path, state->defaults));
    return std::shared_ptr<Store>(new Store(std::move(path), std::move(state), std::move(write_options)));
}

Store::Store(std::filesystem::path path, std::unique_ptr<State> state, platform::AtomicWriteOptions write_options)
    : m_path(std::move(path))
    , m_write_options(std::move(write_options))
    , m_state(std::move(state))
{
}

Store::~Store() = default;

std::optional<json> Store::get(std::string_view key) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_state->values.find(key);
    if (found == m_state->values.end())
        return std::nullopt;
    return *found;
}

void Store::set(std::string key, json value)
{
    std::lock_guard lock(m_mutex);
    m_state->values[std::move(key)] = std::move(value);
}

bool Store::remove(std::string_view key)
{
    std::lock_guard lock(m_mutex);
    auto found = m_state->values.find(key);
    if (found == m_state->values.end())
        return false;
    m_state->values.erase(found);
    return true;
}

bool Store::has(std::string_view key) const
{
    std::lock_guard lock(m_mutex);
    return m_state->values.contains(key);
}

std::vector<std::string> Store::keys() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (auto const& [key, _] : m_state->values.items())
        out.push_back(key);
    return out;
}

std::vector<json> Store::values() const
{
    std::lock_guard lock(m_mutex);
    return { m_state->values.begin(), m_state->values.end() };
}

std::vector<std::pair<std::string, json>> Store::entries() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::pair<std::string, json>> out;
    for (auto const& [key, value] : m_state->values.items())
        out.emplace_back(key, value);
    return out;
}

size_t Store::length() const
{
    std::lock_guard lock(m_mutex);
    return m_state->values.size();
}

void Store::clear()
{
    std::lock_guard lock(m_mutex);
    m_state->values = json::object();
}

void Store::reset()
{
    std::lock_guard lock(m_mutex);
    m_state->values = m_state->defaults;
}

Result<void> Store::reload()
{
    std::lock_guard save_lock(m_save_mutex);
    json defaults;
    {
        std::lock_guard lock(m_mutex);
        defaults = m_state->defaults;
    }
    // Runs without m_mutex, so readers go on during the disk read, while m_save_mutex keeps a save
    // from replacing the file. What set changes in that time is replaced with the rest when the
    // read succeeds.
    auto contents = read_contents(m_path, defaults);
    std::lock_guard lock(m_mutex);
    if (!contents.ok()) {
        // A file that has since gone missing does not come here: it reads as an empty store, so
        // the reload succeeds with the defaults.
        m_state->file_unreadable = true;
        return contents.release_error();
    }
    m_state->values = std::move(contents).value();
    m_state->file_unreadable = false;
    return {};
}

Result<void> Store::save()
{
    std::lock_guard save_lock(m_save_mutex);
    std::string text;
    {
        std::lock_guard lock(m_mutex);
        if (m_state->file_unreadable)
            return Error { fmt::format(
                "Failed to save store {}: the file on disk could not be read and is kept as it is", m_path.string()) };
        // Keys or values set from outside text may hold invalid UTF-8; they
        // are written with replacement characters rather than failing.
        text = m_state->values.dump(2, ' ', false, json::error_handler_t::replace);
    }
    text.push_back('\n');
    // m_mutex is free by now, so a set made during the write goes into memory and reaches the file
    // only with the next save.
    return platform::write_file_atomically(m_path, text, m_write_options);
}

}

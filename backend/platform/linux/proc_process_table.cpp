#include "proc_process_table.h"

#include "pidfd_calls.h"
#include "unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <limits>
#include <memory>
#include <poll.h>
#include <unistd.h>

namespace kesmor::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long a killed process is waited for; SIGKILL cannot be held off, but
// the exit of a large process takes a moment.
constexpr std::chrono::milliseconds KILL_WAIT { 2'000 };

// The kernel's own ceiling, for a system whose setting cannot be read.
constexpr std::int64_t PID_MAX_LIMIT = 4'194'304;

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

std::uint64_t number(std::string_view text)
{
    std::uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

long clock_ticks()
{
    static long const ticks = std::max(1L, ::sysconf(_SC_CLK_TCK));
    return ticks;
}

long page_kib()
{
    static long const kib = std::max(1L, ::sysconf(_SC_PAGESIZE) / 1024);
    return kib;
}

// One line of /proc/<pid>/stat: "pid (name) state ppid ...". The name may
// hold blanks and parentheses, so it ends at the last ")".
std::optional<ProcessEntry> parse_stat(std::int64_t pid, std::string_view line)
{
    auto open = line.find('(');
    // memrchr rather than rfind, which steps back a byte at a time over the
    // forty-odd fields after the name.
    auto const* last = static_cast<char const*>(::memrchr(line.data(), ')', line.size()));
    auto close = last ? static_cast<std::size_t>(last - line.data()) : std::string_view::npos;
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    ProcessEntry entry;
    entry.pid = pid;
    entry.name = std::string(line.substr(open + 1, close - open - 1));

    // Fields after the name, from the state (field 3) on, split at blanks by
    // hand: find_first_of calls memchr for every byte, which costs more than
    // reading the file.
    std::string_view rest = line.substr(close + 1);
    std::string_view fields[22];
    std::size_t count = 0;
    char const* at = rest.data();
    char const* const end = at + rest.size();
    while (count < std::size(fields)) {
        while (at < end && *at == ' ')
            ++at;
        if (at == end)
            break;
        char const* start = at;
        while (at < end && *at != ' ' && *at != '\n')
            ++at;
        fields[count++] = std::string_view(start, static_cast<std::size_t>(at - start));
        if (at == end)
            break;
    }
    if (count < std::size(fields))
        return std::nullopt;
    auto ticks = number(fields[11]) + number(fields[12]); // utime, stime
    entry.cpu_milliseconds = ticks * 1000 / static_cast<std::uint64_t>(clock_ticks());
    entry.started = number(fields[19]);
    entry.resident_kib = number(fields[21]) * static_cast<std::uint64_t>(page_kib());
    return entry;
}

// The stat line of a process, read in one go; nullopt when it has gone.
std::optional<ProcessEntry> read_stat(int proc, std::int64_t pid)
{
    char path[32];
    auto end = std::to_chars(path, path + sizeof path - 6, pid).ptr;
    std::memcpy(end, "/stat", 6);
    int fd = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    UniqueFd file(fd);
    char buffer[1024];
    ssize_t size;
    do
        size = ::read(file.get(), buffer, sizeof buffer);
    while (size < 0 && errno == EINTR);
    if (size <= 0)
        return std::nullopt;
    return parse_stat(pid, std::string_view(buffer, static_cast<std::size_t>(size)));
}

std::optional<std::int64_t> pid_of(char const* name)
{
    std::int64_t pid = 0;
    auto end = name + std::strlen(name);
    auto [rest, failure] = std::from_chars(name, end, pid);
    if (failure != std::errc() || rest != end || pid <= 0)
        return std::nullopt;
    return pid;
}

// Waits until every pidfd of the list is readable (its process has ended)
// or the limit passes, and drops those that are from the list.
void wait_until_gone(std::vector<std::pair<std::size_t, UniqueFd>>& running, std::chrono::milliseconds limit)
{
    auto deadline = Clock::now() + limit;
    while (!running.empty()) {
        std::vector<struct pollfd> fds;
        for (auto const& [index, pidfd] : running)
            fds.push_back({ pidfd.get(), POLLIN, 0 });
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return;
        int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            return;
        for (std::size_t i = fds.size(); i-- > 0;)
            if (fds[i].revents)
                running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

}

Result<std::vector<ProcessEntry>> ProcProcessTable::list()
{
    std::unique_ptr<DIR, CloseDir> proc(::opendir("/proc"));
    if (!proc)
        return Error { errno_text(errno) };
    int proc_fd = ::dirfd(proc.get());
    std::vector<ProcessEntry> processes;
    while (auto* item = ::readdir(proc.get())) {
        auto pid = pid_of(item->d_name);
        if (!pid)
            continue;
        if (auto entry = read_stat(proc_fd, *pid))
            processes.push_back(std::move(*entry));
    }
    std::sort(processes.begin(), processes.end(), [](auto const& a, auto const& b) { return a.pid < b.pid; });
    return processes;
}

std::string ProcProcessTable::executable_name(std::int64_t pid)
{
    auto link = "/proc/" + std::to_string(pid) + "/exe";
    char target[PATH_MAX];
    ssize_t size = ::readlink(link.c_str(), target, sizeof target);
    if (size <= 0)
        return {};
    std::string_view path(target, static_cast<std::size_t>(size));
    // A program whose file was replaced or removed since it started.
    if (path.ends_with(" (deleted)"))
        path.remove_suffix(10);
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::int64_t ProcProcessTable::max_pid()
{
    int fd = ::open("/proc/sys/kernel/pid_max", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return PID_MAX_LIMIT;
    UniqueFd file(fd);
    char buffer[32];
    ssize_t size = ::read(file.get(), buffer, sizeof buffer);
    if (size <= 0)
        return PID_MAX_LIMIT;
    std::int64_t value = 0;
    std::from_chars(buffer, buffer + size, value);
    return value > 0 ? value : PID_MAX_LIMIT;
}

std::vector<Result<void>> ProcProcessTable::end(
    std::vector<ProcessTarget> const& targets, std::chrono::milliseconds grace)
{
    std::vector<Result<void>> results(targets.size());
    std::vector<std::pair<std::size_t, UniqueFd>> running;

    int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    UniqueFd proc_fd(proc);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        auto const& target = targets[i];
        if (target.pid <= 0 || target.pid > std::numeric_limits<pid_t>::max()) {
            results[i] = Error { errno_text(ESRCH) };
            continue;
        }
        int pidfd = ::pidfd_open(static_cast<pid_t>(target.pid), 0);
        if (pidfd < 0) {
            results[i] = Error { errno_text(errno) };
            continue;
        }
        UniqueFd handle(pidfd);
        // The pidfd holds the process that had the pid when it was opened;
        // if that is not the process that was listed, leave it alone.
        if (target.started) {
            auto now = read_stat(proc_fd.get(), target.pid);
            if (!now || now->started != *target.started) {
                results[i] = Error { errno_text(ESRCH) };
                continue;
            }
        }
        if (::pidfd_send_signal(handle.get(), SIGTERM, nullptr, 0) != 0) {
            // ESRCH: it has ended already.
            if (errno != ESRCH)
                results[i] = Error { errno_text(errno) };
            continue;
        }
        running.emplace_back(i, std::move(handle));
    }

    wait_until_gone(running, grace);
    for (auto& [index, pidfd] : running)
        ::pidfd_send_signal(pidfd.get(), SIGKILL, nullptr, 0);
    wait_until_gone(running, KILL_WAIT);
    for (auto const& [index, pidfd] : running)
        results[index] = Error { "the process did not end" };
    return results;
}

}

#include "posix_spawn_runner.h"

#include "pidfd_calls.h"
#include "platform/utf8.h"
#include "program_search.h"
#include "unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kesmor::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t READ_CHUNK = 256 * 1024;

// The output pipes are made this large where the system allows, so that a
// child writing much output is woken up and waited for less often.
constexpr int PIPE_CAPACITY = 1 << 20;
// The longest the discarding side waits for a 1 MiB pipe to fill; a smaller
// pipe fills sooner. The pause it takes adapts to the child between this and
// DISCARD_PAUSE_MIN_NS.
constexpr long DISCARD_PAUSE_NS = 500'000;
constexpr long DISCARD_PAUSE_MIN_NS = 10'000;

// Without a pidfd (a kernel or sandbox that refuses it), the loop looks for
// the child's end this often.
constexpr std::chrono::milliseconds EXIT_POLL_INTERVAL { 10 };

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// A descriptor at 3 or above: in a process whose standard streams were
// closed, a new pipe could land on 0 to 2 and be overwritten by the child's
// own redirections.
Result<UniqueFd> above_standard_streams(UniqueFd fd)
{
    if (fd.get() > STDERR_FILENO)
        return fd;
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0)
        return Error { errno_text(errno) };
    return UniqueFd(moved);
}

Result<Pipe> make_pipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return Error { errno_text(errno) };
    UniqueFd read(fds[0]);
    UniqueFd write(fds[1]);
    return Pipe { KESMOR_TRY(above_standard_streams(std::move(read))),
        KESMOR_TRY(above_standard_streams(std::move(write))) };
}

Result<void> set_nonblocking(UniqueFd const& fd)
{
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) < 0)
        return Error { errno_text(errno) };
    return {};
}

bool holds_nul(std::string const& text)
{
    return text.find('\0') != std::string::npos;
}

// This process's environment with the request's additions and removals, as "NAME=value" texts.
Result<std::vector<std::string>> child_environment(ProcessSpec const& spec)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry)
        entries.emplace_back(*entry);
    for (auto const& [name, value] : spec.environment) {
        if (name.empty() || name.find('=') != std::string::npos || holds_nul(name))
            return Error { "invalid environment variable name: " + utf8::replace_invalid(name) };
        if (value && holds_nul(*value))
            return Error { "the value of the environment variable " + utf8::replace_invalid(name) + " holds a NUL byte" };
        std::erase_if(entries, [&](std::string const& entry) {
            return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
        });
        if (value)
            entries.push_back(name + "=" + *value);
    }
    return entries;
}

// The PATH the child gets: its own, or the C library's default.
std::string search_path(std::vector<std::string> const& environment)
{
    for (auto const& entry : environment)
        if (entry.starts_with("PATH="))
            return entry.substr(5);
    return default_search_path();
}

std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& text : texts)
        out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

class SpawnSetup {
public:
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(SpawnSetup const&) = delete;
    SpawnSetup& operator=(SpawnSetup const&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

struct ChildStreams {
    int input = -1;  // -1: /dev/null
    int output = -1;
    int error = -1;
};

Result<pid_t> spawn(std::string const& program, std::vector<std::string> argv, std::vector<std::string> environment,
    std::string const& working_directory, ChildStreams streams)
{
    SpawnSetup setup;
    auto* actions = &setup.actions;
    int failed = 0;
    if (streams.input >= 0)
        failed |= posix_spawn_file_actions_adddup2(actions, streams.input, STDIN_FILENO);
    else
        failed |= posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    failed |= posix_spawn_file_actions_adddup2(actions, streams.output, STDOUT_FILENO);
    failed |= posix_spawn_file_actions_adddup2(actions, streams.error, STDERR_FILENO);
    if (!working_directory.empty())
        failed |= posix_spawn_file_actions_addchdir_np(actions, working_directory.c_str());
    // Whatever another part of this process opened without close-on-exec
    // stays out of the child too.
    failed |= posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);

    auto* attributes = &setup.attributes;
    sigset_t every;
    sigfillset(&every);
    sigset_t none;
    sigemptyset(&none);
    failed |= posix_spawnattr_setsigdefault(attributes, &every);
    failed |= posix_spawnattr_setsigmask(attributes, &none);
    failed |= posix_spawnattr_setpgroup(attributes, 0);
    failed |= posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (failed)
        return Error { errno_text(ENOMEM) };

    auto argv_pointers = pointers(argv);
    auto environment_pointers = pointers(environment);
    pid_t pid = -1;
    // The C library reports a failed exec here and reaps the child it made.
    int started = ::posix_spawn(&pid, program.c_str(), actions, attributes, argv_pointers.data(), environment_pointers.data());
    if (started != 0)
        return Error { errno_text(started) };
    return pid;
}

// The exit status, or 128 + the signal that ended the child.
int exit_code(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return status;
}

// Writes what the pipe takes. A child that has closed its end gives EPIPE;
// SIGPIPE is held back from this thread meanwhile and the one the write
// raised is taken, so the outcome is the same whatever this process does
// with the signal.
ssize_t write_without_sigpipe(int fd, char const* data, std::size_t size)
{
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    bool already_pending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    ssize_t written = ::write(fd, data, size);
    int failure = errno;
    if (written < 0 && failure == EPIPE && !already_pending) {
        struct timespec no_wait { 0, 0 };
        while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = failure;
    return written;
}

// Makes the pipe PIPE_CAPACITY large where the system allows (a user past
// their share of pipe memory keeps the default) and answers its capacity.
std::size_t enlarge_pipe(UniqueFd const& fd)
{
    int capacity = ::fcntl(fd.get(), F_SETPIPE_SZ, PIPE_CAPACITY);
    if (capacity < 0)
        capacity = ::fcntl(fd.get(), F_GETPIPE_SZ);
    return capacity > 0 ? static_cast<std::size_t>(capacity) : 65536;
}

// One captured stream: its first bytes, and how many arrived in all.
struct Capture {
    UniqueFd fd;
    std::size_t capacity = 0; // of the pipe
    // While discarding: the pause after a splice that left the pipe less
    // than half full, and whether the last splice was followed by one.
    long pause_ns = 0;
    bool paused = false;
    std::string kept;
    std::size_t seen = 0;
};

long longest_pause(Capture const& capture)
{
    return std::max(static_cast<long>(DISCARD_PAUSE_NS * capture.capacity / PIPE_CAPACITY), DISCARD_PAUSE_MIN_NS);
}

// One child from its start to its reaping.
class ChildRun {
public:
    ChildRun(ProcessSpec const& spec, pid_t pid, UniqueFd input, UniqueFd output, UniqueFd error)
        : m_spec(spec)
        , m_pid(pid)
        , m_pidfd(::pidfd_open(pid, 0))
        , m_input(std::move(input))
        , m_buffer(std::make_unique<char[]>(READ_CHUNK))
    {
        m_output.fd = std::move(output);
        m_error.fd = std::move(error);
        for (auto* capture : { &m_output, &m_error }) {
            capture->capacity = enlarge_pipe(capture->fd);
            capture->pause_ns = longest_pause(*capture);
        }
        // A few bytes past the cap are kept, so that a character the cap
        // splits is seen whole and dropped whole.
        auto cap = spec.max_output_bytes;
        m_keep_limit = cap > std::numeric_limits<std::size_t>::max() - 3 ? cap : cap + 3;
        if (!spec.stdin_bytes)
            m_input.reset();
    }

    ~ChildRun()
    {
        // Only an exception leaves a child unreaped here.
        if (!m_reaped)
            stop_group();
    }

    Result<ProcessOutcome> wait()
    {
        auto const deadline = Clock::now() + m_spec.timeout;
        std::optional<Clock::time_point> linger_end;
        while (true) {
            if (m_overflowed)
                return finish_stopped();
            bool output_open = bool(m_output.fd);
            if (m_reaped && (m_spec.end == RunEnd::ChildExited || !output_open)) {
                // A child that ended before reading all its input: the write
                // that finds its end closed says so.
                if (m_input)
                    write_input();
                drain_what_is_left();
                if (m_overflowed)
                    return finish_stopped();
                return finish();
            }
            if (m_spec.end == RunEnd::OutputClosed && !output_open && !linger_end)
                linger_end = Clock::now() + m_spec.linger_after_output;

            auto now = Clock::now();
            if (now >= deadline) {
                m_timed_out = true;
                return finish_stopped();
            }
            if (linger_end && now >= *linger_end)
                return finish_stopped();

            auto until = linger_end ? std::min(deadline, *linger_end) : deadline;
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
            if (!m_pidfd && !m_reaped)
                wait = std::min<std::chrono::milliseconds>(wait, EXIT_POLL_INTERVAL);
            KESMOR_TRY(poll_once(static_cast<int>(std::min<std::int64_t>(wait.count(), std::numeric_limits<int>::max()))));
            if (!m_pidfd && !m_reaped)
                reap(WNOHANG);
        }
    }

private:
    enum Slot { Input, Output, ErrorStream, Exit, SLOT_COUNT };

    Result<void> poll_once(int wait_ms)
    {
        struct pollfd fds[SLOT_COUNT];
        int slot_of[SLOT_COUNT];
        nfds_t count = 0;
        auto add = [&](Slot slot, int fd, short events) {
            if (fd < 0)
                return;
            fds[count] = { fd, events, 0 };
            slot_of[count++] = slot;
        };
        add(Input, m_input.get(), POLLOUT);
        add(Output, m_output.fd.get(), POLLIN);
        add(ErrorStream, m_error.fd.get(), POLLIN);
        if (!m_reaped)
            add(Exit, m_pidfd.get(), POLLIN);

        int ready = ::poll(fds, count, wait_ms);
        if (ready < 0) {
            if (errno == EINTR)
                return {};
            return Error { errno_text(errno) };
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (!fds[i].revents)
                continue;
            switch (slot_of[i]) {
            case Input:
                write_input();
                break;
            case Output:
                read_once(m_output, StreamId::Stdout);
                break;
            case ErrorStream:
                read_once(m_error, StreamId::Stderr);
                break;
            case Exit:
                reap(WNOHANG);
                break;
            }
        }
        return {};
    }

    void write_input()
    {
        auto const& bytes = *m_spec.stdin_bytes;
        if (m_written < bytes.size()) {
            ssize_t written = write_without_sigpipe(m_input.get(), bytes.data() + m_written, bytes.size() - m_written);
            if (written > 0) {
                m_written += static_cast<std::size_t>(written);
            } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
                m_stdin_error = errno_text(errno);
                m_input.reset();
                return;
            }
        }
        if (m_written == bytes.size())
            m_input.reset();  // the child reads the end of its input
    }

    void keep(Capture& capture, StreamId stream, std::size_t size)
    {
        capture.seen += size;
        if (capture.kept.size() < m_keep_limit)
            capture.kept.append(m_buffer.get(), std::min(size, m_keep_limit - capture.kept.size()));
        if (capture.seen > m_spec.max_output_bytes && m_spec.overflow == OutputOverflow::Fail && !m_overflowed)
            m_overflowed = stream;
    }

    void read_once(Capture& capture, StreamId stream)
    {
        if (capture.kept.size() >= m_keep_limit && m_spec.overflow == OutputOverflow::Truncate && discard(capture))
            return;
        ssize_t size = ::read(capture.fd.get(), m_buffer.get(), READ_CHUNK);
        if (size > 0)
            keep(capture, stream, static_cast<std::size_t>(size));
        else if (size == 0 || (errno != EAGAIN && errno != EINTR))
            capture.fd.reset();
    }

    // Past the cap the bytes only need counting: the kernel moves them from
    // the pipe to /dev/null without copying them here. False where it cannot
    // (then they are read and dropped).
    bool discard(Capture& capture)
    {
        if (!m_null) {
            m_null = UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
            if (!m_null)
                return false;
        }
        ssize_t size = ::splice(capture.fd.get(), nullptr, m_null.get(), nullptr, PIPE_CAPACITY, SPLICE_F_NONBLOCK);
        if (size > 0) {
            capture.seen += static_cast<std::size_t>(size);
            // Waking up for every small write of the child would cost more
            // than the bytes: the pipe fills meanwhile, and is emptied whole.
            // The pause adapts to the child: one after which the pipe held
            // half of its capacity or more was too long (a fast child may
            // have stopped on the full pipe), one after which it held less
            // than a quarter was too short.
            auto const spliced = static_cast<std::size_t>(size);
            if (capture.paused) {
                if (spliced >= capture.capacity / 2)
                    capture.pause_ns = std::max(capture.pause_ns / 2, DISCARD_PAUSE_MIN_NS);
                else if (spliced < capture.capacity / 4)
                    capture.pause_ns = std::min(capture.pause_ns * 2, longest_pause(capture));
            }
            capture.paused = spliced < capture.capacity / 2;
            if (capture.paused) {
                struct timespec pause {
                    0, capture.pause_ns
                };
                ::nanosleep(&pause, nullptr);
            }
        } else if (size == 0)
            capture.fd.reset();
        else if (errno != EAGAIN && errno != EINTR)
            return false;
        return true;
    }

    // What a pipe holds now, and no more: a background process that goes on
    // writing into it cannot hold the call.
    void drain(Capture& capture, StreamId stream)
    {
        if (!capture.fd)
            return;
        int available = 0;
        if (::ioctl(capture.fd.get(), FIONREAD, &available) != 0)
            available = 0;
        auto left = static_cast<std::size_t>(std::max(available, 0));
        while (left > 0) {
            ssize_t size = ::read(capture.fd.get(), m_buffer.get(), std::min(left, READ_CHUNK));
            if (size <= 0)
                break;
            keep(capture, stream, static_cast<std::size_t>(size));
            left -= static_cast<std::size_t>(size);
        }
        capture.fd.reset();
    }

    void drain_what_is_left()
    {
        drain(m_output, StreamId::Stdout);
        drain(m_error, StreamId::Stderr);
    }

    void reap(int options)
    {
        if (m_reaped)
            return;
        int status = 0;
        pid_t done;
        do
            done = ::waitpid(m_pid, &status, options);
        while (done < 0 && errno == EINTR);
        if (done == m_pid) {
            m_reaped = true;
            m_status = status;
            m_pidfd.reset();
        } else if (done < 0) {
            // Reaped elsewhere (a SIGCHLD set to be ignored): nothing is left
            // to wait for.
            m_reaped = true;
            m_pidfd.reset();
        }
    }

    // Kills the child's whole group (its background processes with it) and
    // reaps the child.
    void stop_group()
    {
        ::kill(-m_pid, SIGKILL);
        reap(0);
    }

    Result<ProcessOutcome> finish_stopped()
    {
        stop_group();
        return finish();
    }

    ProcessOutcome finish()
    {
        ProcessOutcome outcome;
        outcome.exit_code = exit_code(m_status);
        outcome.timed_out = m_timed_out;
        outcome.overflowed = m_overflowed;
        outcome.stdin_error = m_stdin_error;
        outcome.stdout_bytes = capped(std::move(m_output));
        outcome.stderr_bytes = capped(std::move(m_error));
        return outcome;
    }

    std::string capped(Capture capture) const
    {
        auto cap = m_spec.max_output_bytes;
        if (capture.seen <= cap)
            return std::move(capture.kept);
        // Only the last character before the cap can be split; looking a few
        // bytes back finds its start.
        std::string_view kept = capture.kept;
        std::size_t from = cap - std::min<std::size_t>(cap, 4);
        auto tail = utf8::cut_bytes(kept.substr(from), cap - from);
        capture.kept.resize(from + tail.size());
        return std::move(capture.kept);
    }

    ProcessSpec const& m_spec;
    pid_t const m_pid;
    UniqueFd m_pidfd;
    UniqueFd m_input;
    std::size_t m_written = 0;
    Capture m_output;
    Capture m_error;
    std::unique_ptr<char[]> m_buffer;
    UniqueFd m_null;
    std::size_t m_keep_limit = 0;

    bool m_reaped = false;
    int m_status = 0;
    bool m_timed_out = false;
    std::optional<StreamId> m_overflowed;
    std::optional<std::string> m_stdin_error;
};

}

Result<ProcessOutcome> PosixSpawnRunner::run(ProcessSpec const& spec)
{
    if (spec.argv.empty())
        return Error { "no program to run" };
    if (std::any_of(spec.argv.begin(), spec.argv.end(), holds_nul) || holds_nul(spec.working_directory))
        return Error { "an argument holds a NUL byte" };
    auto environment = KESMOR_TRY(child_environment(spec));
    auto program = KESMOR_TRY(find_program(spec.argv.front(), search_path(environment)));

    Pipe input;
    if (spec.stdin_bytes)
        input = KESMOR_TRY(make_pipe());
    auto output = KESMOR_TRY(make_pipe());
    auto error = KESMOR_TRY(make_pipe());
    for (auto const* fd : { &input.write, &output.read, &error.read })
        if (*fd)
            KESMOR_TRY(set_nonblocking(*fd));

    ChildStreams streams { input.read ? input.read.get() : -1, output.write.get(), error.write.get() };
    auto pid = KESMOR_TRY(spawn(program, spec.argv, std::move(environment), spec.working_directory, streams));
    // The child holds its ends now; the end of a stream is seen once every
    // process holding its write end has let go.
    input.read.reset();
    output.write.reset();
    error.write.reset();

    ChildRun child(spec, pid, std::move(input.write), std::move(output.read), std::move(error.read));
    return child.wait();
}

}

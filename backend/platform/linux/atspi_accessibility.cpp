/*
 * Turns accessibility calls into JSON lines exchanged with a child process over two pipes. The
 * public calls build a request and hand it to ask(), which takes the mutex, starts the helper if
 * none is running, writes one line and reads until a newline arrives. The value found under the
 * expected key is then decoded into the caller's type. start() and stop() change the shared
 * process id, descriptors and read buffer without locking, so they must run with m_mutex held. A
 * broken exchange goes through stop(), which resets that state so that the next call starts a new
 * helper.
 */
#include "atspi_accessibility.h"

#include "accessibility_protocol.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kesmor::platform {
namespace {

using nlohmann::json;

// An answer longer than this is nonsense: a walk of a window stops at the
// limit the caller gives.
constexpr std::size_t MAX_ANSWER_BYTES = 64 * 1024 * 1024;

std::string system_text(int error)
{
    // The GNU strerror_r may return a static string and leave the buffer untouched, so the
    // returned pointer is what counts.
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);
}

Error unanswered() { return Error { "the accessibility helper stopped without answering" }; }

// Writes all of text, or fails with the system's reason. A helper that is
// gone makes the write fail with EPIPE, and never ends this process with a
// SIGPIPE: the signal is held back on this thread and taken away again.
Result<void> write_request(int fd, std::string_view text)
{
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t pending;
    // Looked up before the signal is blocked: a SIGPIPE that was already pending belongs to
    // someone else and must not be consumed below.
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE);
    sigset_t old_mask;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);

    std::optional<Error> failure;
    while (!text.empty()) {
        auto written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            int error = errno;
            if (error == EPIPE && !was_pending) {
                // The failed write left a SIGPIPE pending on this thread. A zero timeout takes it
                // without waiting; otherwise it would be delivered once the old mask returns.
                timespec no_wait {};
                sigtimedwait(&pipe_signal, nullptr, &no_wait);
            }
            failure = Error { system_text(error) };
            break;
        }
        // A pipe may accept only part of the text: if 4096 of 5000 bytes go out, the next round
        // writes the remaining 904.
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    if (failure)
        return *failure;
    return {};
}

}

AtspiAccessibility::AtspiAccessibility(std::filesystem::path helper, std::chrono::milliseconds call_limit)
    : m_helper(std::move(helper))
    , m_call_limit(call_limit)
{
}

AtspiAccessibility::~AtspiAccessibility()
{
    std::lock_guard lock(m_mutex);
    stop();
}

Result<void> AtspiAccessibility::start()
{
    int requests[2];
    int answers[2];
    if (pipe2(requests, O_CLOEXEC) != 0)
        return Error { "cannot make a pipe: " + system_text(errno) };
    if (pipe2(answers, O_CLOEXEC) != 0) {
        int error = errno;
        close(requests[0]);
        close(requests[1]);
        return Error { "cannot make a pipe: " + system_text(error) };
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copies, so these two ends survive the exec while the
    // original descriptors do not.
    posix_spawn_file_actions_adddup2(&actions, requests[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, answers[1], STDOUT_FILENO);
    // Nothing of this process but the three standard streams reaches it.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    // Ignored signals and the signal mask are inherited through exec, so both are reset for the
    // helper.
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Group 0 makes the helper the leader of a new process group whose id is its pid, which stop()
    // relies on to signal the whole group.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    std::string program = m_helper.string();
    char* argv[] = { program.data(), nullptr };
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent must drop the child's ends, or a dead helper would give neither EPIPE on writing
    // nor end of file on reading.
    close(requests[0]);
    close(answers[1]);
    // posix_spawn returns the error number itself, so errno is not consulted here.
    if (spawned != 0) {
        close(requests[1]);
        close(answers[0]);
        return Error { fmt::format("cannot start {}: {}", program, system_text(spawned)) };
    }
    m_pid = pid;
    m_requests = requests[1];
    m_answers = answers[0];
    m_pending.clear();
    return {};
}

void AtspiAccessibility::stop()
{
    if (m_requests >= 0)
        close(m_requests);
    if (m_answers >= 0)
        close(m_answers);
    m_requests = m_answers = -1;
    if (m_pid > 0) {
        // The helper keeps nothing worth waiting for.
        kill(-m_pid, SIGKILL);
        // Reaps the killed child so that it does not stay a zombie; a signal interrupting the wait
        // only repeats it.
        while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    m_pid = -1;
    m_pending.clear();
}

Result<json> AtspiAccessibility::ask(json const& request, char const* key)
{
    std::lock_guard lock(m_mutex);
    // Taken after the lock, so time spent waiting for another thread's request does not count
    // against this one.
    auto deadline = std::chrono::steady_clock::now() + m_call_limit;
    if (m_pid < 0)
        KESMOR_TRY(start());
    // A failed exchange leaves the helper in an unknown state: it goes.
    auto fail = [&](Error error) -> Result<json> {
        stop();
        return error;
    };

    // Invalid UTF-8 is replaced, where the default handler would throw. Without indentation, line
    // breaks inside strings are escaped, so the added newline is the only one and ends the
    // request.
    if (auto sent = write_request(m_requests, request.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
        !sent.ok()) {
        // A helper that ended at once (no display, no bus library) closes its
        // end before it reads anything.
        return fail(sent.error().message == system_text(EPIPE) ? unanswered() : sent.release_error());
    }
    std::size_t end;
    while ((end = m_pending.find('\n')) == std::string::npos) {
        // Rounded down to whole milliseconds, so 0.6 ms left counts as expired. The check also
        // keeps a negative timeout from poll, which would wait forever.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return fail(Error { fmt::format("the accessibility tree did not answer within {} ms", m_call_limit.count()) });
        pollfd ready { m_answers, POLLIN, 0 };
        int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno != EINTR)
            return fail(Error { system_text(errno) });
        // A timeout or an interrupted wait goes back to the deadline check.
        if (polled <= 0)
            continue;
        char buffer[65536];
        auto got = ::read(m_answers, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return fail(unanswered());
        m_pending.append(buffer, static_cast<std::size_t>(got));
        if (m_pending.size() > MAX_ANSWER_BYTES)
            return fail(Error { "the accessibility helper answered too much" });
    }
    // With exceptions off, a parse failure yields a discarded value, which the object check below
    // catches.
    auto answer = json::parse(m_pending.substr(0, end), nullptr, false);
    // Drops the newline too: for "{}" and its newline, end is 2 and three bytes go.
    m_pending.erase(0, end + 1);
    if (!answer.is_object())
        return fail(Error { "the accessibility helper answered something that is not JSON" });
    // An error the helper reports itself is a complete answer, so the helper keeps running.
    if (auto error = answer.find("error"); error != answer.end() && error->is_string())
        return Error { error->get<std::string>() };
    auto value = answer.find(key);
    if (value == answer.end())
        return fail(Error { fmt::format("the accessibility helper's answer has no {}", key) });
    return *value;
}

namespace {

// The answer's value as T, or the reason it is not one.
template<typename T>
Result<T> decoded(json const& value)
{
    // A value of the wrong shape makes get() throw; the exception becomes an ordinary error here,
    // and the helper is not stopped for it.
    try {
        return value.get<T>();
    } catch (json::exception const& error) {
        return Error { fmt::format("the accessibility helper's answer cannot be read: {}", error.what()) };
    }
}

}

Result<std::optional<AccessibleElement>> AtspiAccessibility::focused_element(std::string const& foreground_title)
{
    auto element = KESMOR_TRY(ask({ { "foreground", foreground_title }, { "op", "focused" } }, "element"));
    // A null is a valid answer and becomes an empty optional, distinct from an error.
    if (element.is_null())
        return std::optional<AccessibleElement>();
    return std::optional(KESMOR_TRY(decoded<AccessibleElement>(element)));
}

Result<InvokeOutcome> AtspiAccessibility::invoke_element(
    std::string const& foreground_title, std::string const& name, std::string const& type)
{
    auto outcome = KESMOR_TRY(ask(
        { { "foreground", foreground_title }, { "name", name }, { "op", "invoke" }, { "type", type } }, "outcome"));
    // There is no empty case here: whatever stands under "outcome" must decode, or the call fails.
    return decoded<InvokeOutcome>(outcome);
}

Result<std::optional<std::vector<ElementLine>>> AtspiAccessibility::read_window(std::string const& title, std::uint64_t limit)
{
    auto lines = KESMOR_TRY(ask({ { "limit", limit }, { "op", "read" }, { "title", title } }, "lines"));
    if (lines.is_null())
        return std::optional<std::vector<ElementLine>>();
    return std::optional(KESMOR_TRY(decoded<std::vector<ElementLine>>(lines)));
}

Result<std::optional<std::vector<ElementLine>>> AtspiAccessibility::read_first_named_window(std::uint64_t limit)
{
    auto lines = KESMOR_TRY(ask({ { "limit", limit }, { "op", "read_first_named" } }, "lines"));
    if (lines.is_null())
        return std::optional<std::vector<ElementLine>>();
    return std::optional(KESMOR_TRY(decoded<std::vector<ElementLine>>(lines)));
}

}

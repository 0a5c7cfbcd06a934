/*
 * Starts programs for the tests and collects what they write. A ChildProcess runs in the
 * background, writes to files and is signalled through its process group, while run_command
 * blocks, reads standard output from a pipe and returns it with the status. Once a ChildProcess
 * has been reaped its status is kept and its id is no longer signalled or waited for, because the
 * system may give that id to another process.
 */
#include "child_process.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kesmor::testing {
namespace {

// The map holds one value per name, so an extra variable replaces the inherited one instead of
// standing beside it. Entries split at the first '=': "A=b=c" gives the name A and the value
// "b=c".
std::vector<std::string> merged_environment(std::map<std::string, std::string> const& extra)
{
    std::map<std::string, std::string> all;
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        auto eq = text.find('=');
        if (eq != std::string::npos)
            all[text.substr(0, eq)] = text.substr(eq + 1);
    }
    for (auto const& [key, value] : extra)
        all[key] = value;
    std::vector<std::string> out;
    for (auto const& [key, value] : all)
        out.push_back(key + "=" + value);
    return out;
}

// The result points into the strings' own buffers, so they must stay alive and unchanged until the
// spawn call returns. The closing null ends the array, as exec requires.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// A missing or empty file gives the empty text; the file of a child still running gives what it
// has written so far.
std::string slurp(std::filesystem::path const& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Exit status 3 stays 3, and death by SIGKILL, signal 9, gives 137, as shells report it.
int decode(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

}

ChildProcess::ChildProcess(Options options)
{
    m_out = options.output_folder / "stdout.txt";
    m_err = options.output_folder / "stderr.txt";
    // The child opens its output files in this folder while it is being spawned, so the folder
    // must exist by then.
    std::filesystem::create_directories(options.output_folder);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid, which is why kill() can be given
    // -m_pid.
    posix_spawnattr_setpgroup(&attributes, 0);

    auto argv = options.argv;
    auto env = merged_environment(options.env);
    auto argv_ptrs = pointers(argv);
    auto env_ptrs = pointers(env);
    int rc = posix_spawnp(&m_pid, argv_ptrs[0], &actions, &attributes, argv_ptrs.data(), env_ptrs.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
}

ChildProcess::~ChildProcess()
{
    // A constructor that throws runs no destructor, so m_pid is a real child here. SIGKILL cannot
    // be caught, so the blocking wait comes to an end.
    if (!m_status) {
        ::kill(-m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
}

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds limit)
{
    if (m_status)
        return m_status;
    wait_until(
        [&] {
            int status = 0;
            // With WNOHANG the call returns 0 while the child runs. wait_until tests before it
            // looks at the clock, so even a limit of zero polls once.
            if (waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_status = decode(status);
            return m_status.has_value();
        },
        limit);
    return m_status;
}

void ChildProcess::signal(int number)
{
    if (!m_status)
        ::kill(-m_pid, number);
}

std::string ChildProcess::standard_output() const
{
    return slurp(m_out);
}

std::string ChildProcess::standard_error() const
{
    return slurp(m_err);
}

CommandOutput run_command(std::vector<std::string> const& argv)
{
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes as its
    // standard output does not inherit the flag.
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    auto copy = argv;
    auto ptrs = pointers(copy);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, ptrs[0], &actions, nullptr, ptrs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this write end stayed open, the read loop would never see the end of the output.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return { "", 127 };
    }
    std::string output;
    char buffer[4096];
    ssize_t n;
    // Read to the end before waiting: a child with more output than the pipe holds blocks until it
    // is read, so waiting first could hang. A read interrupted by a signal is repeated.
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            output.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Takes off every closing line break, so "a\n\n" becomes "a".
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return { output, decode(status) };
}

}

/*
 * Runs a Python script, given as code or as a path, and answers its output. Inline code first
 * becomes a file in a temporary folder owned by a TemporaryScript; a path is checked and used in
 * place. From there both take the same way: one argument list, one time limit, one call of the
 * process runner. The temporary object lives until run_python returns, so the file is there for
 * the whole run and is deleted on every return after it.
 */
#include "commands/tools/run_python.h"

#include "commands/tools/child_output.h"
#include "commands/tools/native_tool_context.h"
#include "commands/tools/tool_arguments.h"
#include "commands/tools/tool_errors.h"
#include "history/record_values.h"
#include "platform/process_runner.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kesmor::tools {
namespace {

namespace fs = std::filesystem;

// The folder for temporary files: $TMPDIR when it is set to something, else
// /tmp.
fs::path temporary_root()
{
    char const* folder = std::getenv("TMPDIR");
    return folder && *folder ? fs::path(folder) : fs::path("/tmp");
}

// Inline code as a script file in a fresh folder that only this user can
// enter, so no other user can swap the script between its writing and its
// run. The folder goes with everything in it when the object does.
class TemporaryScript {
public:
    static Result<TemporaryScript> create(std::string_view code)
    {
        // mkdtemp overwrites the six X in place with a unique ending, so the pattern must be a
        // writable string. The folder it makes has mode 0700.
        auto pattern = (temporary_root() / "quilm_py.XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return temp_script_error(system_message(errno));
        // Takes ownership before the file is written, so that a failing write_new still removes
        // the folder.
        TemporaryScript script(pattern);
        auto name = fmt::format("quilm_py_{}.py", history::new_record_id());
        script.m_file = script.m_folder / name;
        KESMOR_TRY(write_new(script.m_file, code));
        return script;
    }

    // The folder's path is exchanged for an empty one, because the destructor takes an empty path
    // to mean that nothing is owned. Otherwise the moved-from object could delete the folder while
    // its new owner still needs it.
    TemporaryScript(TemporaryScript&& other) noexcept
        : m_folder(std::exchange(other.m_folder, {}))
        , m_file(std::move(other.m_file))
    {
    }
    TemporaryScript& operator=(TemporaryScript&&) = delete;

    ~TemporaryScript()
    {
        if (m_folder.empty())
            return;
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    fs::path const& file() const { return m_file; }

private:
    explicit TemporaryScript(fs::path folder)
        : m_folder(std::move(folder))
    {
    }

    static Result<void> write_new(fs::path const& file, std::string_view code)
    {
        // O_EXCL refuses a name that already exists.
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return temp_script_error(system_message(errno));
        // write may take only part of the text, so what was written is cut off the front until
        // nothing is left. Empty code skips the loop and leaves an empty file.
        while (!code.empty()) {
            ssize_t written = ::write(fd, code.data(), code.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                // Kept aside because close may change errno.
                int failure = errno;
                ::close(fd);
                return temp_script_error(system_message(failure));
            }
            code.remove_prefix(static_cast<std::size_t>(written));
        }
        // Some file systems report a failed write only on closing.
        if (::close(fd) != 0)
            return temp_script_error(system_message(errno));
        return {};
    }

    fs::path m_folder;
    fs::path m_file;
};

}

Result<nlohmann::json> run_python(nlohmann::json const& args, NativeToolContext& context)
{
    auto code = text_arg(args, "code");
    auto path = text_arg(args, "path");
    auto limit = DEFAULT_PYTHON_TIMEOUT;
    // The minimum is taken on the unsigned number, before it becomes seconds, so a huge value
    // cannot overflow: 500 gives 120, and 45 stays 45.
    if (auto seconds = parse_unsigned_arg(args, "timeout"))
        limit = std::chrono::seconds(std::min<std::uint64_t>(*seconds, MAX_PYTHON_TIMEOUT.count()));

    // Declared outside the branch, since the script must outlive it and last through the run.
    std::optional<TemporaryScript> temporary;
    std::string script;
    if (code) {
        temporary.emplace(KESMOR_TRY(TemporaryScript::create(*code)));
        script = temporary->file().string();
    } else if (path) {
        if (path->find("..") != std::string_view::npos)
            return Error { "Path traversal not allowed" };
        struct stat status { };
        // stat follows links, so a link whose target is gone counts as not found.
        if (::stat(std::string(*path).c_str(), &status) != 0)
            return Error { "File not found" };
        script = *path;
        // A name that python3 would take for one of its options.
        if (script.starts_with('-'))
            script = "./" + script;
    } else {
        return Error { "Provide either 'code' or 'path'" };
    }
    if (!context.processes)
        return part_missing_error("run_python");

    platform::ProcessSpec spec;
    spec.argv = { "python3", script };
    spec.timeout = limit;
    auto outcome = context.processes->run(spec);
    if (!outcome.ok())
        return Error { fmt::format("Failed to execute Python: {}", outcome.error().message) };
    // Tested before the output is built, so what a script printed before its time ran out is
    // dropped.
    if (outcome->timed_out)
        return Error { "Python script timed out" };
    return child_output(outcome.value());
}

}

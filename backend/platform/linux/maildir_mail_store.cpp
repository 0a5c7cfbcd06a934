#include "maildir_mail_store.h"

#include "g_ref.h"
#include "mime_composition.h"
#include "mime_reading.h"
#include "platform/file_descriptor.h"
#include "platform/process_runner.h"
#include "platform/utf8.h"
#include "platform/whole_file.h"
#include "program_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kesmor::platform {
namespace {

namespace fs = std::filesystem;

// A header block longer than this is read only this far.
constexpr std::size_t MAX_HEADER_BYTES = 1 << 20;
// What is kept of sendmail's output; only its first error line is shown.
constexpr std::size_t MAX_SENDMAIL_OUTPUT = 64 * 1024;

constexpr char const* INBOX_FOLDERS[] = { "cur", "new" };

// Where sendmail is looked for after PATH.
constexpr std::string_view SENDMAIL_FOLDERS = "/usr/sbin:/usr/lib";

// One message file of the inbox; the name is the folder's entry.
struct InboxFile {
    struct timespec modified;
    std::string_view name;
    char const* folder;
};

// A Maildir file is named "{unique name}:{info}" once it has been seen.
std::string_view unique_name(std::string_view file_name)
{
    return file_name.substr(0, file_name.find(':'));
}

std::optional<fs::path> absolute_variable(char const* name)
{
    char const* value = std::getenv(name);
    if (!value || value[0] != '/')
        return std::nullopt;
    return fs::path(value);
}

fs::path home_folder()
{
    if (auto home = absolute_variable("HOME"))
        return *home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        return fs::path(found->pw_dir);
    return {};
}

struct DirClose {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// ALL_FILES as the keep of InboxFiles::read: every file is kept.
constexpr std::size_t ALL_FILES = std::numeric_limits<std::size_t>::max();

// The newest message files of cur/ and new/, handed out newest first (the
// later name first among files of the same time). Only as many files as a
// caller may read are kept, and they are put in order only as far as it
// reads: a listing of the newest ten messages of a large inbox neither keeps
// nor sorts all of them. The names are kept in one buffer, not a string each.
class InboxFiles {
public:
    // The newest keep files, or every file when there are no more. Fails
    // when neither folder exists.
    static Result<InboxFiles> read(fs::path const& root, std::size_t keep)
    {
        InboxFiles files;
        bool found = false;
        Older const older { files };
        for (std::size_t folder = 0; folder < std::size(INBOX_FOLDERS); ++folder) {
            std::unique_ptr<DIR, DirClose> dir(::opendir((root / INBOX_FOLDERS[folder]).c_str()));
            if (!dir)
                continue;
            found = true;
            int fd = ::dirfd(dir.get());
            while (auto const* entry = ::readdir(dir.get())) {
                // Dot files are the mail programs' own, not messages.
                if (entry->d_name[0] == '.')
                    continue;
                if (entry->d_type != DT_REG && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
                    continue;
                struct stat info {};
                if (::fstatat(fd, entry->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode))
                    continue;
                ++files.m_seen;
                std::string_view name(entry->d_name);
                Entry const file { info.st_mtim, files.m_names.size(), name.size(), folder };
                files.m_names.append(name);
                auto& kept = files.m_entries;
                // While it fills, kept is a heap whose top is the oldest file
                // kept, the one a newer file takes the place of.
                if (kept.size() < keep) {
                    kept.push_back(file);
                    std::push_heap(kept.begin(), kept.end(), Newer { older });
                } else if (keep > 0 && older(kept.front(), file)) {
                    std::pop_heap(kept.begin(), kept.end(), Newer { older });
                    kept.back() = file;
                    std::push_heap(kept.begin(), kept.end(), Newer { older });
                } else {
                    files.m_names.resize(file.name_at);
                }
            }
        }
        if (!found)
            return Error { fmt::format("no Maildir inbox at {}", utf8::replace_invalid(root.native())) };
        files.m_partial = files.m_seen > files.m_entries.size();
        // From here a heap whose top is the newest file.
        std::make_heap(files.m_entries.begin(), files.m_entries.end(), older);
        return files;
    }

    // Whether older files than those kept were left out.
    bool partial() const { return m_partial; }

    // The newest file not yet handed out; nullopt after the last. The name
    // lives as long as this object.
    std::optional<InboxFile> next()
    {
        if (m_entries.empty())
            return std::nullopt;
        std::pop_heap(m_entries.begin(), m_entries.end(), Older { *this });
        auto const entry = m_entries.back();
        m_entries.pop_back();
        return InboxFile { entry.modified, name_of(entry), INBOX_FOLDERS[entry.folder] };
    }

private:
    struct Entry {
        struct timespec modified;
        std::size_t name_at;
        std::size_t name_size;
        std::size_t folder;
    };

    std::string_view name_of(Entry const& entry) const
    {
        return std::string_view(m_names).substr(entry.name_at, entry.name_size);
    }

    // Whether a file is listed after another.
    struct Older {
        InboxFiles const& files;
        bool operator()(Entry const& a, Entry const& b) const
        {
            if (a.modified.tv_sec != b.modified.tv_sec)
                return a.modified.tv_sec < b.modified.tv_sec;
            if (a.modified.tv_nsec != b.modified.tv_nsec)
                return a.modified.tv_nsec < b.modified.tv_nsec;
            return files.name_of(a) < files.name_of(b);
        }
    };

    struct Newer {
        Older older;
        bool operator()(Entry const& a, Entry const& b) const { return older(b, a); }
    };

    std::vector<Entry> m_entries;
    // The names of the kept files, and of some that a newer one replaced.
    std::string m_names;
    std::size_t m_seen = 0;
    bool m_partial = false;
};

fs::path path_of(fs::path const& root, InboxFile const& file)
{
    return root / file.folder / file.name;
}

// The file's start up to the empty line that ends its headers.
std::optional<std::string> header_block(fs::path const& path)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return std::nullopt;
    std::string head;
    char buffer[16 * 1024];
    while (head.size() < MAX_HEADER_BYTES) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        // An end split between two reads is found from a little before.
        auto from = head.size() < 3 ? 0 : head.size() - 3;
        head.append(buffer, static_cast<std::size_t>(got));
        auto end = std::min(head.find("\n\n", from), head.find("\n\r\n", from));
        if (end != std::string::npos) {
            head.resize(end + 1);
            break;
        }
    }
    return head;
}

std::string local_time_text(struct timespec const& time)
{
    struct tm local {};
    localtime_r(&time.tv_sec, &local);
    char text[32];
    auto size = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return std::string(text, size);
}

std::string folded(std::string_view text)
{
    GCharPtr folded(g_utf8_casefold(text.data(), static_cast<gssize>(text.size())));
    return folded ? std::string(folded.get()) : std::string();
}

// The next count messages of files whose headers match.
template<typename Match>
std::vector<MailSummary> list_files(fs::path const& root, InboxFiles& files, std::size_t count, Match const& match)
{
    std::vector<MailSummary> listed;
    while (listed.size() < count) {
        auto file = files.next();
        if (!file)
            break;
        auto head = header_block(path_of(root, *file));
        if (!head)
            continue;
        auto headers = parse_mail_headers(*head);
        if (!headers || !match(*headers))
            continue;
        listed.push_back({ std::string(unique_name(file->name)), std::move(headers->subject),
            std::move(headers->sender), local_time_text(file->modified) });
    }
    return listed;
}

// The listing of the newest messages whose headers match, count at most. The
// newest keep files are read first; when those leave the listing short and
// the inbox holds more, it is read again with every file kept.
template<typename Match>
Result<std::vector<MailSummary>> list(fs::path const& root, std::size_t count, std::size_t keep, Match match)
{
    auto files = KESMOR_TRY(InboxFiles::read(root, keep));
    auto listed = list_files(root, files, count, match);
    if (listed.size() < count && files.partial()) {
        files = KESMOR_TRY(InboxFiles::read(root, ALL_FILES));
        listed = list_files(root, files, count, match);
    }
    return listed;
}

std::optional<MailMessage> read_message(fs::path const& path)
{
    auto bytes = read_whole_file(path, std::nullopt);
    if (!bytes)
        return std::nullopt;
    return parse_mail_message(bytes.value());
}

Result<std::string> find_sendmail()
{
    char const* path = std::getenv("PATH");
    auto search = fmt::format("{}:{}", path ? std::string(path) : default_search_path(), SENDMAIL_FOLDERS);
    auto found = find_program("sendmail", search);
    if (!found)
        return Error { "sendmail was not found in PATH, /usr/sbin or /usr/lib" };
    return found;
}

std::string first_line(std::string_view output)
{
    auto text = utf8::replace_invalid(output);
    auto line = utf8::trim_white_space(text);
    return std::string(utf8::trim_white_space(line.substr(0, line.find('\n'))));
}

MailDelivery refused(std::string reason)
{
    return { false, std::move(reason) };
}

}

MaildirMailStore::MaildirMailStore(ProcessRunner& runner, MailStoreOptions options)
    : m_runner(runner)
    , m_options(std::move(options))
{
}

fs::path MaildirMailStore::root() const
{
    if (m_options.root)
        return *m_options.root;
    for (auto const* variable : { "KESMOR_MAILDIR", "MAILDIR" })
        if (auto root = absolute_variable(variable))
            return *root;
    return home_folder() / "Maildir";
}

Result<std::vector<MailSummary>> MaildirMailStore::newest(std::size_t count)
{
    // Every message but one that cannot be read is listed, so the newest
    // count files nearly always do.
    return list(root(), count, count, [](MailHeaders const&) { return true; });
}

Result<std::vector<MailSummary>> MaildirMailStore::search(std::string_view query, std::size_t count)
{
    auto wanted = folded(query);
    return list(root(), count, ALL_FILES, [&](MailHeaders const& headers) {
        return folded(headers.subject).find(wanted) != std::string::npos
            || folded(headers.from).find(wanted) != std::string::npos;
    });
}

Result<std::optional<MailMessage>> MaildirMailStore::read_by_id(std::string_view entry_id)
{
    auto folder = root();
    auto files = KESMOR_TRY(InboxFiles::read(folder, ALL_FILES));
    // The id is only ever compared with the names the folders hold, never
    // made into a path.
    while (auto file = files.next())
        if (unique_name(file->name) == entry_id)
            return read_message(path_of(folder, *file));
    return std::optional<MailMessage>();
}

Result<std::optional<MailMessage>> MaildirMailStore::read_at(std::size_t position)
{
    auto folder = root();
    // Places count the messages a listing shows: those whose headers read.
    auto path_at = [&](InboxFiles& files) -> std::optional<fs::path> {
        std::size_t place = 0;
        while (place < position) {
            auto file = files.next();
            if (!file)
                break;
            auto path = path_of(folder, *file);
            auto head = header_block(path);
            if (!head || !parse_mail_headers(*head))
                continue;
            if (++place == position)
                return path;
        }
        return std::nullopt;
    };
    // As a listing: the newest files first, every file when those fall short.
    auto files = KESMOR_TRY(InboxFiles::read(folder, position));
    auto path = path_at(files);
    if (!path && position > 0 && files.partial()) {
        files = KESMOR_TRY(InboxFiles::read(folder, ALL_FILES));
        path = path_at(files);
    }
    if (!path)
        return std::optional<MailMessage>();
    return read_message(*path);
}

Result<MailDelivery> MaildirMailStore::send(OutgoingMail const& mail)
{
    auto message = KESMOR_TRY(compose_mail(mail));
    auto program = KESMOR_TRY(find_sendmail());
    ProcessSpec spec;
    // -t: the recipients are those of the message's headers; -oi: a line of a
    // lone dot is text, not the end of the message.
    spec.argv = { program, "-t", "-oi" };
    spec.stdin_bytes = std::move(message);
    spec.timeout = m_options.send_timeout;
    spec.max_output_bytes = MAX_SENDMAIL_OUTPUT;
    auto outcome = KESMOR_TRY(m_runner.run(spec));
    if (outcome.timed_out)
        return refused(fmt::format("sendmail did not finish within {:g} seconds", spec.timeout.count() / 1000.0));
    if (outcome.exit_code != 0) {
        auto line = first_line(outcome.stderr_bytes);
        return refused(line.empty() ? fmt::format("sendmail exited with status {}", outcome.exit_code)
                                    : fmt::format("sendmail exited with status {}: {}", outcome.exit_code, line));
    }
    if (outcome.stdin_error)
        return refused(fmt::format("sendmail did not take the whole message: {}", *outcome.stdin_error));
    return MailDelivery { true, {} };
}

}

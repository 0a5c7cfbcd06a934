/*
 * Keeps the random salt that key derivation needs in one file on disk. read_or_create_salt reads
 * the file, creates it only when that read finds none, and then reads it again. The value handed
 * out is therefore what the file holds and not what this caller generated, which is how callers
 * that start at the same moment end up with one salt. The file is the only state they share.
 */
#include "commands/crypto/salt_file.h"

#include "commands/crypto/openssl_error.h"
#include "platform/atomic_file.h"
#include "platform/known_folders.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kesmor::crypto {
namespace {

constexpr char const* APP_IDENTIFIER = "com.kesmor.desktop";

// nullopt when there is no file.
Result<std::optional<Salt>> read_salt(std::filesystem::path const& file)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR: a folder of the path is a file, so there is no salt file
        // either; making the folders reports it.
        if (errno == ENOENT || errno == ENOTDIR)
            return std::optional<Salt> {};
        return Error { fmt::format("Failed to read salt file: {}", std::strerror(errno)) };
    }

    struct stat info { };
    if (::fstat(fd, &info) != 0) {
        // close may overwrite errno, so the reason is saved before it.
        int failure = errno;
        ::close(fd);
        return Error { fmt::format("Failed to read salt file: {}", std::strerror(failure)) };
    }
    // Opening a folder read-only succeeds, so the type has to be checked here; the size of
    // anything but a regular file would say nothing about its content.
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return Error { "Failed to read salt file: not a regular file" };
    }
    // Checked before reading because the loop below stops after 32 bytes and would accept a file
    // of 33.
    if (info.st_size != static_cast<off_t>(SALT_BYTES)) {
        ::close(fd);
        return Error { fmt::format("Invalid salt file: expected {} bytes, found {}", SALT_BYTES, info.st_size) };
    }

    Salt salt {};
    std::size_t got = 0;
    // read may return fewer bytes than asked for, so it is repeated from where it stopped. A
    // result of 0 means the file became shorter after fstat, and got then tells how much was
    // there.
    while (got < salt.size()) {
        ssize_t n = ::read(fd, salt.data() + got, salt.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int failure = n < 0 ? errno : 0;
            ::close(fd);
            if (failure == 0)
                return Error { fmt::format("Invalid salt file: expected {} bytes, found {}", SALT_BYTES, got) };
            return Error { fmt::format("Failed to read salt file: {}", std::strerror(failure)) };
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return std::optional<Salt>(salt);
}

Result<void> create_salt(std::filesystem::path const& file)
{
    Salt salt {};
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
        return Error { "Failed to write salt file: " + take_openssl_error() };

    auto folder = file.parent_path();
    // A bare file name has an empty parent path, and there is no folder to make.
    if (!folder.empty()) {
        std::error_code failure;
        std::filesystem::create_directories(folder, failure);
        if (failure)
            return Error { "Failed to create app data dir: " + failure.message() };
    }

    // A file placed by another caller meanwhile wins; the caller reads it.
    auto written = platform::write_atomically(file,
        std::string_view(reinterpret_cast<char const*>(salt.data()), salt.size()),
        { .existing = platform::ExistingFile::Keep, .missing_folders = platform::MissingFolders::Fail });
    // Runs before the result is looked at, so the local copy is wiped on failure too.
    OPENSSL_cleanse(salt.data(), salt.size());
    if (!written.ok())
        return Error { "Failed to write salt file: " + written.error().message };
    return {};
}

}

std::filesystem::path app_data_folder(platform::KnownFolders const& folders)
{
    if (auto data = folders.data_home())
        return *data / APP_IDENTIFIER;
    return ".";
}

std::filesystem::path salt_file_path(platform::KnownFolders const& folders)
{
    return app_data_folder(folders) / "store-salt.bin";
}

Result<Salt> read_or_create_salt(std::filesystem::path const& file)
{
    // Only an empty optional leads on to create_salt. A read error is returned at once, so an
    // unreadable or wrongly sized file is never replaced.
    if (auto existing = KESMOR_TRY(read_salt(file)))
        return *existing;
    KESMOR_TRY(create_salt(file));
    if (auto created = KESMOR_TRY(read_salt(file)))
        return *created;
    // Only a file removed again between the write and the read gets here.
    return Error { "Failed to read salt file: the new salt file disappeared" };
}

}

#pragma once

#include "platform/file_descriptor.h"
#include "platform/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct archive;

namespace kesmor::documents {

// The most that reading one archive inflates: any one entry, and all the
// entries read together (rewinding does not reset the count). A small file
// can inflate to gigabytes; these bound the memory and time a reader spends.
struct InflateLimits {
    std::uint64_t entry_bytes = std::uint64_t(64) << 20;
    std::uint64_t archive_bytes = std::uint64_t(256) << 20;
};

// The text put before libarchive's or the system's message, by the step that
// failed: opening the file, recognising the archive, reading an entry's
// header, reading an entry's data (a passed limit too).
struct ZipErrorTexts {
    std::string_view file;
    std::string_view archive;
    std::string_view entry;
    std::string_view data;
};

// A ZIP archive on disk, read entry by entry in the order of its central
// directory through libarchive, one entry's data at a time and never whole.
// One thread at a time.
class ZipArchive {
public:
    static Result<ZipArchive> open(std::filesystem::path const& path, ZipErrorTexts texts, InflateLimits limits = {});

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    // Moves to the next entry and answers its name, with every "\" written as
    // "/"; nullopt after the last one. The data of the entry left behind is
    // skipped, not inflated.
    Result<std::optional<std::string>> next_entry();

    // Inflates up to size more bytes of the current entry into buffer; 0 at
    // its end. Fails on damaged or encrypted data and once a limit is passed.
    Result<std::size_t> read(char* buffer, std::size_t size);

    // The size the current entry claims to inflate to, capped at the entry
    // limit: a hint for reserving memory, not a promise.
    std::uint64_t entry_size_hint() const { return m_entry_size_hint; }

    // True once a read failed because it passed a limit.
    bool over_limit() const { return m_over_limit; }

    // Starts again before the first entry.
    Result<void> rewind();

private:
    struct ArchiveFree {
        void operator()(struct archive* a) const;
    };

    ZipArchive(platform::FileDescriptor fd, ZipErrorTexts texts, InflateLimits limits);
    Result<void> start();
    Error failure(std::string_view text, std::string_view message) const;

    platform::FileDescriptor m_fd;
    ZipErrorTexts m_texts;
    InflateLimits m_limits;
    std::unique_ptr<struct archive, ArchiveFree> m_archive;
    std::uint64_t m_entry_bytes = 0;
    std::uint64_t m_entry_size_hint = 0;
    std::uint64_t m_archive_bytes = 0;
    bool m_over_limit = false;
};

}

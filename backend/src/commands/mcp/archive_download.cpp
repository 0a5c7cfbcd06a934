/*
 * Streams a download into a new file and follows redirects itself instead of leaving them to the
 * HTTP client. That lets each address, the first one and every redirect target, pass
 * check_download_address before a request goes out. The body reaches the disk piece by piece
 * through a sink, which also enforces the size limit. One descriptor stays open across all
 * requests, so the file is emptied before a redirect is followed.
 */
#include "commands/mcp/archive_download.h"

#include "commands/web/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <unistd.h>

namespace kesmor::mcp {
namespace {

constexpr int MAX_REDIRECTS = 10;

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

std::optional<std::string> url_part(CURLU* url, CURLUPart part)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK)
        return std::nullopt;
    // Takes ownership before the copy is made, so curl's text is freed even if the copy throws.
    CurlText owned(text);
    return std::string(text);
}

bool is_loopback_host(std::string const& host)
{
    if (host == "localhost" || host == "[::1]")
        return true;
    // 127.0.0.0/8 written as four decimal parts, as curl normalises it.
    unsigned parts[4];
    // Catches anything after the fourth number: "127.0.0.1.example.com" gives five conversions
    // instead of four and is refused.
    char tail = 0;
    return std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) == 4
        && parts[0] == 127 && parts[1] < 256 && parts[2] < 256 && parts[3] < 256;
}

}

Result<void> check_download_address(std::string_view text)
{
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    std::string owned(text);
    // With no flags set, curl rejects text without a scheme instead of guessing one.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK)
        return Error { fmt::format("Not a valid address: {}", text) };
    auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    auto host = url_part(url.get(), CURLUPART_HOST);
    if (scheme == "https" && host)
        return {};
    if (scheme == "http" && host && is_loopback_host(*host))
        return {};
    return Error { fmt::format("Downloads must use https (http only from this machine): {}", text) };
}

Result<void> download_archive(std::string const& url, std::filesystem::path const& file, DownloadLimits limits)
{
    // O_EXCL makes an existing file an error, so nothing is overwritten. Only the owner can read
    // or write the new file.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return Error { fmt::format("Failed to write the archive: {}", std::strerror(errno)) };
    // Closes the descriptor on every return, including those inside the loop.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer { fd };

    std::string address = url;
    // Counts the redirects followed so far. At most eleven requests are sent: the first and ten
    // redirects; a redirect in the answer to the eleventh is an error.
    for (int redirects = 0;; ++redirects) {
        KESMOR_TRY(check_download_address(address));

        // The sink's own reason wins over curl's "write error".
        std::optional<Error> stopped;
        // Starts again at zero for each request, so the body of a redirect does not use up the
        // archive's allowance.
        std::uint64_t received = 0;
        web::HttpRequest request;
        request.url = address;
        request.timeout = std::chrono::milliseconds(0);
        request.connect_timeout = limits.connect_timeout;
        request.stall_timeout = limits.stall_timeout;
        request.body_sink = [&](std::string_view piece) {
            received += piece.size();
            // Tested before the piece is written, so the file never grows beyond max_bytes.
            if (received > limits.max_bytes) {
                stopped = Error { fmt::format("The download is larger than {} bytes", limits.max_bytes) };
                return false;
            }
            // write may take only part of the piece; the rest is offered again.
            while (!piece.empty()) {
                ssize_t written = ::write(fd, piece.data(), piece.size());
                if (written < 0 && errno == EINTR)
                    continue;
                if (written < 0) {
                    stopped = Error { fmt::format("Failed to write the archive: {}", std::strerror(errno)) };
                    return false;
                }
                piece.remove_prefix(static_cast<std::size_t>(written));
            }
            return true;
        };

        auto outcome = web::send_request(request);
        if (stopped)
            return *stopped;
        if (auto const* failure = std::get_if<web::HttpFailure>(&outcome))
            return Error { failure->message };
        auto const& response = std::get<web::HttpResponse>(outcome);
        // A 3xx answer without a target, such as 304, is not followed and fails below with its
        // status. Before the next request the file needs both steps: ftruncate leaves the write
        // position where it was, and writing on from there would leave a gap of zeros at the
        // start.
        if (response.status >= 300 && response.status < 400 && !response.redirect_url.empty()) {
            if (redirects == MAX_REDIRECTS)
                return Error { "Download failed: too many redirects" };
            // A redirect's own body is no part of the archive.
            if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
                return Error { fmt::format("Failed to write the archive: {}", std::strerror(errno)) };
            address = response.redirect_url;
            continue;
        }
        if (response.status < 200 || response.status > 299)
            return Error { fmt::format("Download failed: HTTP {}", response.status) };
        // The result of close is not looked at, so this is the last point where a delayed write
        // error can still fail the download.
        if (::fsync(fd) != 0)
            return Error { fmt::format("Failed to write the archive: {}", std::strerror(errno)) };
        return {};
    }
}

}

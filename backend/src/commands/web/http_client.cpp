/*
 * Performs one blocking HTTP exchange through a libcurl easy handle. send_request turns the
 * request into curl options, runs the transfer on the calling thread, and copies what it needs out
 * of the handle before that is freed. While the transfer runs, curl hands each piece of the body
 * to append_body or to pass_to_sink. Those callbacks report trouble by their return value, and
 * send_request turns it into an HttpFailure.
 */
#include "commands/web/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace kesmor::web {
namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// curl_global_init must have run, once, before any thread uses a handle.
void init_curl_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What append_body shares with send_request. too_large records why the transfer was stopped, since
// curl itself reports just a write error.
struct Body {
    std::string text;
    std::optional<std::size_t> max_bytes;
    bool too_large = false;
};

size_t append_body(char* data, size_t size, size_t count, void* target) noexcept
{
    auto& body = *static_cast<Body*>(target);
    try {
        // The text never grows past the limit, so the subtraction cannot wrap. With a limit of 10
        // and 8 bytes held, a piece of 2 fits and a piece of 3 is refused.
        if (body.max_bytes && size * count > *body.max_bytes - body.text.size()) {
            body.too_large = true;
            return 0;
        }
        body.text.append(data, size * count);
        return size * count;
    } catch (...) {
        return 0; // curl ends the transfer with a write error
    }
}

// An exception must not unwind through curl's C frames, so a throwing sink ends the transfer just
// as one that answers false.
size_t pass_to_sink(char* data, size_t size, size_t count, void* target) noexcept
{
    try {
        auto const& sink = *static_cast<std::function<bool(std::string_view)> const*>(target);
        return sink(std::string_view(data, size * count)) ? size * count : 0;
    } catch (...) {
        return 0;
    }
}

}

HttpOutcome send_request(HttpRequest const& request)
{
    init_curl_once();
    auto setup_failure = [](std::string message) {
        return HttpFailure { HttpFailure::Stage::Setup, std::move(message) };
    };

    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle)
        return setup_failure("could not create a curl handle");

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (auto const& header : request.headers) {
        curl_slist* grown = curl_slist_append(headers.get(), header.c_str());
        if (!grown)
            return setup_failure("out of memory");
        // The append returns the head of the same list. Ownership is released first, or reset
        // would free the list it is about to hold. When the append fails, the old list is still
        // owned and gets freed.
        headers.release();
        headers.reset(grown);
    }

    Body body { {}, request.max_body_bytes };
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* h = handle.get();
    CURLcode set = CURLE_OK;
    // Keeps the first error and skips the options after it, so one check after the last option
    // covers them all. curl_easy_setopt is variadic: numbers must be passed as long or curl_off_t
    // exactly as the option expects.
    auto option = [&](auto which, auto value) {
        if (set == CURLE_OK)
            set = curl_easy_setopt(h, which, value);
    };
    option(CURLOPT_URL, request.url.c_str());
    char const* schemes = request.schemes == Schemes::HttpsOnly ? "https" : "http,https";
    option(CURLOPT_PROTOCOLS_STR, schemes);
    option(CURLOPT_SSL_VERIFYPEER, 1L);
    option(CURLOPT_SSL_VERIFYHOST, 2L);
    option(CURLOPT_NOSIGNAL, 1L); // no SIGALRM on worker threads
    option(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    option(CURLOPT_USERAGENT, request.user_agent.c_str());
    option(CURLOPT_ACCEPT_ENCODING, "");
    option(CURLOPT_ERRORBUFFER, error_text);
    if (request.body_sink) {
        option(CURLOPT_WRITEFUNCTION, pass_to_sink);
        option(CURLOPT_WRITEDATA, &request.body_sink);
    } else {
        option(CURLOPT_WRITEFUNCTION, append_body);
        option(CURLOPT_WRITEDATA, &body);
    }
    if (request.connect_timeout)
        option(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout->count()));
    if (request.stall_timeout) {
        // Less than a byte a second for the whole span.
        option(CURLOPT_LOW_SPEED_LIMIT, 1L);
        // curl counts whole seconds here and 0 would switch the check off: 2500 ms becomes 2, and
        // 400 ms is raised from 0 to 1.
        option(CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(request.stall_timeout->count() / 1000)));
    }
    if (request.redirects == Redirects::Follow) {
        option(CURLOPT_FOLLOWLOCATION, 1L);
        option(CURLOPT_MAXREDIRS, 10L);
        // Redirects get the same scheme list, so an HttpsOnly request cannot be led to plain http.
        option(CURLOPT_REDIR_PROTOCOLS_STR, schemes);
    } else {
        option(CURLOPT_FOLLOWLOCATION, 0L);
    }
    if (headers)
        option(CURLOPT_HTTPHEADER, headers.get());
    // Lets curl refuse a body by its declared length; append_body catches one that grows too long
    // without declaring it.
    if (request.max_body_bytes)
        option(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.max_body_bytes));
    if (!request.ca_file.empty())
        option(CURLOPT_CAINFO, request.ca_file.c_str());
    if (request.post_body) {
        // The explicit size lets the body contain zero bytes. curl does not copy POSTFIELDS, so
        // the request must stay unchanged until the transfer ends.
        option(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.post_body->size()));
        option(CURLOPT_POSTFIELDS, request.post_body->data());
    }
    if (set != CURLE_OK)
        return setup_failure(curl_easy_strerror(set));

    CURLcode done = curl_easy_perform(h);
    if (body.too_large || done == CURLE_FILESIZE_EXCEEDED)
        return HttpFailure { HttpFailure::Stage::Transport,
            fmt::format("the answer is larger than {} bytes", request.max_body_bytes.value_or(0)) };
    if (done != CURLE_OK) {
        // curl does not fill the error buffer for every failure; the generic text for the code
        // stands in then.
        std::string message = error_text[0] ? error_text : curl_easy_strerror(done);
        return HttpFailure { HttpFailure::Stage::Transport, std::move(message) };
    }

    HttpResponse response;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    // curl owns this string and the redirect address below, and frees them with the handle, so
    // both are copied into the response.
    char* content_type = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
        response.content_type = content_type;
    char* redirect = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
        response.redirect_url = redirect;
    response.body = std::move(body.text);
    return response;
}

}

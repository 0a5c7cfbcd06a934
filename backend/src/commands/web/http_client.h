#pragma once

#include <chrono>
#include <functional>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kesmor::web {

enum class Redirects {
    // A 3xx answer is the answer: nothing is sent to another address, so
    // credentials in the headers never leave for a host that was not asked.
    Refuse,
    // Up to ten redirects, to http or https addresses only.
    Follow,
};

enum class Schemes {
    HttpAndHttps,
    // The address and every redirect must be https.
    HttpsOnly,
};

struct HttpRequest {
    std::string url;
    // A POST of this body when set, else a GET.
    std::optional<std::string> post_body;
    // "Name: value" lines.
    std::vector<std::string> headers;
    std::string user_agent;
    // The whole exchange; zero sets no limit (the two below still apply).
    std::chrono::milliseconds timeout { 30'000 };
    Redirects redirects = Redirects::Refuse;
    // Until the connection stands; curl's own default when unset.
    std::optional<std::chrono::milliseconds> connect_timeout;
    // Fails the exchange once no byte has arrived for this long.
    std::optional<std::chrono::milliseconds> stall_timeout;
    // When set, the body goes here piece by piece instead of into
    // HttpResponse::body; answering false ends the transfer, a Transport
    // failure. Called on the calling thread.
    std::function<bool(std::string_view)> body_sink;
    Schemes schemes = Schemes::HttpAndHttps;
    // A longer body fails the exchange, which stops as soon as it is known.
    std::optional<std::size_t> max_body_bytes;
    // A file of the certificate authorities to trust instead of the system's.
    std::string ca_file;
};

struct HttpResponse {
    long status = 0;
    std::string content_type;
    std::string body;
    // Where a 3xx answer points, when redirects are not followed.
    std::string redirect_url;
};

// Why no answer came: the client could not be set up, or the exchange itself
// failed (connection, TLS, time-out). An answer with a failure status is an
// answer, not a failure.
struct HttpFailure {
    enum class Stage {
        Setup,
        Transport,
    };
    Stage stage;
    std::string message;
};

using HttpOutcome = std::variant<HttpResponse, HttpFailure>;

// Sends one request with libcurl (TLS verified, http and https only) and
// waits for the whole answer. A body over max_body_bytes is a transport
// failure: "the answer is larger than {} bytes". A new handle per call, so any thread may call
// it and calls share nothing.
HttpOutcome send_request(HttpRequest const& request);

}

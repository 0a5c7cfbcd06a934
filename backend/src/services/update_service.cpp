/*
 * Finds out whether a newer release is announced and shapes the answer. create() validates the
 * source once and parses the key, so check() can rely on both. check() then downloads the manifest
 * and its signature, verifies the raw text, and only after that parses it and compares versions.
 * An empty UpdateCheck means nothing newer; an Error means that the check itself failed.
 * update_check_answer() turns a finished check into JSON.
 */
#include "services/update_service.h"

#include "app_config.h"
#include "commands/web/http_client.h"

#include <fmt/format.h>

#include <charconv>
#include <vector>

namespace kesmor::services {
namespace {

using nlohmann::json;

constexpr char const* SIGNATURE_SUFFIX = ".minisig";

// The order of two versions by semantic-version precedence: the numbers,
// then a pre-release before the release, then the pre-release identifiers one
// by one (numbers by value and before words, words by their bytes, fewer
// before more). Build metadata has no part in it.
int compare_precedence(config::SemanticVersion const& a, config::SemanticVersion const& b)
{
    // The first pair that differs decides, by value: 1.10.0 is above 1.9.9 because 10 is above 9.
    for (auto [x, y] : { std::pair { a.major, b.major }, { a.minor, b.minor }, { a.patch, b.patch } })
        if (x != y)
            return x < y ? -1 : 1;
    // With equal numbers, a version without a pre-release ranks higher: 1.0.0-rc.1 against 1.0.0
    // gives -1.
    if (a.pre_release.empty() || b.pre_release.empty())
        return a.pre_release.empty() == b.pre_release.empty() ? 0 : (a.pre_release.empty() ? 1 : -1);

    // Always yields at least one part; "rc.1" gives "rc" and "1".
    auto split = [](std::string_view text) {
        std::vector<std::string_view> parts;
        while (true) {
            auto dot = text.find('.');
            parts.push_back(text.substr(0, dot));
            if (dot == std::string_view::npos)
                return parts;
            text.remove_prefix(dot + 1);
        }
    };
    auto numeric = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    auto left = split(a.pre_release);
    auto right = split(b.pre_release);
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
        auto x = left[i];
        auto y = right[i];
        bool x_number = numeric(x);
        bool y_number = numeric(y);
        // Numbers are compared as digit strings, so their length cannot overflow an integer type.
        // For "9" against "10" the shorter one is smaller. Equal lengths fall through to the byte
        // comparison below, which then orders digits by value.
        if (x_number && y_number) {
            // Longer digit strings are larger numbers; leading zeros aside.
            auto strip = [](std::string_view digits) {
                // "007" becomes "7". A string of zeros alone becomes "0", so it does not end up
                // empty.
                auto first = digits.find_first_not_of('0');
                return first == std::string_view::npos ? std::string_view("0") : digits.substr(first);
            };
            x = strip(x);
            y = strip(y);
            if (x.size() != y.size())
                return x.size() < y.size() ? -1 : 1;
        } else if (x_number != y_number) {
            return x_number ? -1 : 1;
        }
        if (x != y)
            return x < y ? -1 : 1;
    }
    // All shared parts are equal here, so "alpha" comes before "alpha.1".
    if (left.size() != right.size())
        return left.size() < right.size() ? -1 : 1;
    return 0;
}

Result<std::string> download(UpdateSource const& source, std::string const& url, std::string_view what)
{
    web::HttpRequest request;
    request.url = url;
    request.timeout = source.timeout;
    request.redirects = web::Redirects::Follow;
    request.schemes = web::Schemes::HttpsOnly;
    request.max_body_bytes = UpdateService::MAX_DOWNLOAD_BYTES;
    request.ca_file = source.ca_file;
    request.user_agent = "Kesmor/" + source.current_version;
    auto outcome = web::send_request(request);
    // The outcome holds either a failure or a response, so the std::get() below cannot throw once
    // the failure is ruled out.
    if (auto const* failure = std::get_if<web::HttpFailure>(&outcome))
        return Error { fmt::format("the {} cannot be fetched: {}", what, failure->message) };
    auto& response = std::get<web::HttpResponse>(outcome);
    // Only 2xx passes. Without this test an error page would be taken for the manifest or the
    // signature.
    if (response.status < 200 || response.status > 299)
        return Error { fmt::format("the release server answered {} for the {}", response.status, what) };
    // response refers into the local outcome, so without the move the body would be copied.
    return std::move(response.body);
}

std::optional<config::SemanticVersion> release_version(std::string_view text)
{
    // Release manifests often write a "v" before the number.
    if (text.starts_with('v') || text.starts_with('V'))
        text.remove_prefix(1);
    return config::parse_semantic_version(text);
}

}

Result<UpdateService> UpdateService::create(UpdateSource source)
{
    if (source.endpoint.empty())
        return Error { "no update address is configured" };
    if (!source.endpoint.starts_with("https://"))
        return Error { "the update address is not an HTTPS address" };
    if (source.public_key.empty())
        return Error { "no release signing key is configured" };
    auto key = minisign::parse_public_key_file_base64(source.public_key);
    if (!key.ok())
        return Error { "the release signing key cannot be read: " + key.error().message };
    // Tested here so that check() can use the parsed version without looking for a failure.
    if (!config::parse_semantic_version(source.current_version))
        return Error { fmt::format("the program's version {} is not a semantic version", source.current_version) };
    return UpdateService(std::move(source), key.value());
}

Result<UpdateCheck> UpdateService::check() const
{
    auto manifest_text = KESMOR_TRY(download(m_source, m_source.endpoint, "release manifest"));
    auto signature = KESMOR_TRY(download(m_source, m_source.endpoint + SIGNATURE_SUFFIX, "release manifest's signature"));
    // The signature covers the exact bytes received, so the text must reach verify() unaltered and
    // before any parsing.
    if (auto verified = minisign::verify(m_key, manifest_text, signature); !verified.ok())
        return Error { "the release manifest is not trusted: " + verified.error().message };

    // With exceptions switched off, a syntax error gives a discarded value, which the next test
    // turns into an Error.
    auto manifest = json::parse(manifest_text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object())
        return Error { "the release manifest is not a JSON object" };
    auto version = manifest.find("version");
    if (version == manifest.end() || !version->is_string())
        return Error { "the release manifest has no version" };
    auto const& text = version->get_ref<std::string const&>();
    auto released = release_version(text);
    // The rejected text is dumped as a JSON string, which puts it in quotes and escapes control
    // characters in the message.
    if (!released)
        return Error { fmt::format("the release manifest's version {} is not a semantic version",
            json(text).dump(-1, ' ', false, json::error_handler_t::replace)) };
    auto current = config::parse_semantic_version(m_source.current_version);
    // An equal or older release gives the empty outcome, so a downgrade is not offered. current
    // has a value because create() refused a version that does not parse.
    if (compare_precedence(*released, *current) <= 0)
        return UpdateCheck();
    // text refers into manifest. The braces evaluate from left to right, so it is copied before
    // manifest is moved away.
    return UpdateCheck(AvailableUpdate { text, std::move(manifest) });
}

UpdateSource built_in_update_source()
{
    auto config = config::built_in_config();
    UpdateSource source;
    source.current_version = config.version;
    // Without an updater section, address and key stay empty and create() answers that no update
    // address is configured. Of several endpoints only the first is used.
    if (config.updater) {
        if (!config.updater->endpoints.empty())
            source.endpoint = config.updater->endpoints.front();
        source.public_key = config.updater->pubkey;
    }
    return source;
}

json update_check_answer(UpdateCheck const& check, std::string const& current_version)
{
    if (!check)
        return nullptr;
    // A field that is present but not a string also becomes null.
    auto field = [&](char const* key) {
        auto found = check->manifest.find(key);
        return found != check->manifest.end() && found->is_string() ? *found : json(nullptr);
    };
    return json { { "body", field("notes") }, { "currentVersion", current_version }, { "date", field("pub_date") },
        { "rawJson", check->manifest }, { "version", check->version } };
}

}

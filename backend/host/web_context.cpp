#include "web_context.h"

#include "host/application.h"
#include "host/panic.h"
#include "platform/console.h"

#include <libsoup/soup.h>

#include <system_error>

namespace kesmor::host {
namespace {

using platform::GErrorPtr;
using platform::GRef;

// Half of the disk for one origin: the speech model alone is several hundred
// megabytes, far past WebKit's default quota of 1 GiB once the model's other
// files and the conversation data join it.
constexpr double ORIGIN_STORAGE_RATIO = 0.5;

// When a web process gives memory back. Left to WebKit's defaults (a limit of
// the machine's memory, up to 3 GB) a window's page is never asked to: what
// past answers left behind stays until the script collector runs on its own
// heuristics, which put it off for as long as the heap seems small. Each web
// process measures its private memory every PRESSURE_POLL_SECONDS. Above the
// conservative share of the limit it drops its caches, which costs little;
// above the strict share it also discards compiled scripts and hastens the
// collector, and does so at every measurement while it stays above, so that
// share sits above what a working page holds: the spotlight settles at about
// 230-300 MB once its renderers have run (with software drawing, whose tiles
// count in that memory), the settings page lower. A process is never killed
// for its memory.
constexpr unsigned PRESSURE_LIMIT_MB = 512;
constexpr double PRESSURE_CONSERVATIVE = 0.5;
constexpr double PRESSURE_STRICT = 0.6;
constexpr double PRESSURE_POLL_SECONDS = 10;

WebKitMemoryPressureSettings* memory_pressure_settings()
{
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, PRESSURE_LIMIT_MB);
    // Each share must stay below the one above it when it is set: the strict
    // one goes first.
    webkit_memory_pressure_settings_set_strict_threshold(settings, PRESSURE_STRICT);
    webkit_memory_pressure_settings_set_conservative_threshold(settings, PRESSURE_CONSERVATIVE);
    webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
    webkit_memory_pressure_settings_set_poll_interval(settings, PRESSURE_POLL_SECONDS);
    return settings;
}

void finish_with_error(WebKitURISchemeRequest* request, std::string const& message)
{
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) noexcept
{
    guard_callback([&] { static_cast<WebContext const*>(data)->serve(request); });
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) noexcept
{
    WebKitWebView* view = nullptr;
    guard_callback([&] { view = (*static_cast<std::function<WebKitWebView*()>*>(data))(); });
    return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) noexcept
{
    guard_callback([&] {
        auto* options = static_cast<WebContextOptions*>(data);
        auto* raw = webkit_application_info_new();
        webkit_application_info_set_name(raw, options->application_name.c_str());
        webkit_automation_session_set_application_info(session, raw);
        webkit_application_info_unref(raw);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), &options->automation_view);
    });
}

}

bool is_app_url(std::string_view url)
{
    // WebKit hands URLs in their parsed, normalised form: scheme and host in
    // lower case, never a port or user part that is not there.
    std::string_view origin = APP_ORIGIN;
    return url.starts_with(origin) && url.size() > origin.size() && url[origin.size()] == '/';
}

WebContext::WebContext(WebContextOptions options)
    : m_options(std::move(options))
{
}

WebContext::~WebContext()
{
    if (m_context)
        g_signal_handlers_disconnect_by_data(m_context.get(), &m_options);
}

Result<std::unique_ptr<WebContext>> WebContext::create(WebContextOptions options)
{
    if (!options.assets)
        return Error { "no packaged assets" };
    for (auto const& folder : { options.data_folder, options.cache_folder }) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error)
            return Error { "cannot create " + folder.string() + ": " + error.message() };
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    }

    std::unique_ptr<WebContext> context(new WebContext(std::move(options)));
    auto& o = context->m_options;
    context->m_data = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", o.data_folder.c_str(),
        "base-cache-directory", o.cache_folder.c_str(),
        "origin-storage-ratio", ORIGIN_STORAGE_RATIO,
        nullptr));
    // The settings are the context's own from its construction on: a
    // process started later by the context takes them too.
    std::unique_ptr<WebKitMemoryPressureSettings, decltype(&webkit_memory_pressure_settings_free)> pressure(
        memory_pressure_settings(), webkit_memory_pressure_settings_free);
    context->m_context = GRef<WebKitWebContext>::adopt(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT,
        "website-data-manager", context->m_data.get(),
        "memory-pressure-settings", pressure.get(),
        nullptr)));
    WebKitWebContext* web = context->m_context.get();

    if (!o.extensions_folder.empty())
        webkit_web_context_set_web_extensions_directory(web, o.extensions_folder.c_str());
    webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_set_spell_checking_enabled(web, FALSE);
    webkit_web_context_register_uri_scheme(web, APP_SCHEME, on_scheme_request, context.get(), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, APP_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, APP_SCHEME);
    webkit_security_manager_register_uri_scheme_as_local(security, APP_SCHEME);

    if (o.automation) {
        webkit_web_context_set_automation_allowed(web, TRUE);
        g_signal_connect(web, "automation-started", G_CALLBACK(on_automation_started), &o);
    }
    return context;
}

void WebContext::serve(WebKitURISchemeRequest* request) const
{
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_app_url(uri)) {
        finish_with_error(request, "unknown app address");
        return;
    }
    char const* path = webkit_uri_scheme_request_get_path(request);
    auto const& table = *m_options.assets;
    std::string key = resolve_asset_key(table, path ? path : "/");
    AssetEntry const* entry = key.empty() ? nullptr : table.find(key);
    if (!entry) {
        finish_with_error(request, "not packaged: " + std::string(path ? path : ""));
        return;
    }
    auto bytes = table.read(*entry);
    if (!bytes.ok()) {
        console::line("MAIN", bytes.error().message);
        finish_with_error(request, bytes.error().message);
        return;
    }

    // The stream reads straight from the decompressed text, which the GBytes
    // owns and frees.
    auto* text = new std::string(std::move(bytes).value());
    GBytes* data = g_bytes_new_with_free_func(text->data(), text->size(),
        [](gpointer p) { delete static_cast<std::string*>(p); }, text);
    GRef<GInputStream> stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(data));
    auto size = static_cast<gint64>(g_bytes_get_size(data));
    g_bytes_unref(data);

    GRef<WebKitURISchemeResponse> response
        = GRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
    std::string media_type(entry->media_type);
    webkit_uri_scheme_response_set_content_type(response.get(), media_type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", media_type.c_str());
    // WebKit runs the CORS check on a custom scheme's responses even for the
    // page's own origin: without this, every module import and fetch fails.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", APP_ORIGIN);
    if (key.ends_with(".html")) {
        auto sources = table.page_script_sources(key);
        auto policy = m_options.policy.text_with_script_sources(sources);
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    }
    if (key == "/_app/version.json")
        soup_message_headers_append(headers, "Cache-Control", "no-cache");
    // The response takes the headers over.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}

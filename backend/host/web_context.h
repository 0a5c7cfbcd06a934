#pragma once

// The one WebKitWebContext of the program, shared by every window, with its
// persistent website data and the app:// scheme. GTK thread.

#include "g_ref.h"
#include "host/asset_table.h"
#include "host/content_security_policy.h"
#include "platform/result.h"

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace kesmor::host {

struct WebContextOptions {
    std::filesystem::path data_folder;  // website data: localStorage, IndexedDB
    std::filesystem::path cache_folder;
    // Web extensions loaded into every web process; none when empty.
    std::filesystem::path extensions_folder;
    AssetTable const* assets = nullptr;
    ContentSecurityPolicy policy;
    bool automation = false;
    std::string application_name;
    // The web view an automation session drives.
    std::function<WebKitWebView*()> automation_view;
};

// Whether url is a page at the app origin, app://localhost.
bool is_app_url(std::string_view url);

class WebContext {
public:
    static Result<std::unique_ptr<WebContext>> create(WebContextOptions options);
    ~WebContext();
    WebContext(WebContext const&) = delete;
    WebContext& operator=(WebContext const&) = delete;

    WebKitWebContext* get() const { return m_context.get(); }
    bool automation() const { return m_options.automation; }

    // Answers one request of the app scheme from the asset table.
    void serve(WebKitURISchemeRequest* request) const;

private:
    explicit WebContext(WebContextOptions options);

    WebContextOptions m_options;
    platform::GRef<WebKitWebsiteDataManager> m_data;
    platform::GRef<WebKitWebContext> m_context;
};

}

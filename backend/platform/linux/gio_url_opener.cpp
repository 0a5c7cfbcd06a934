#include "gio_url_opener.h"

#include <gio/gio.h>

namespace kesmor::platform {

Result<void> GioUrlOpener::open(std::string const& url)
{
    GError* error = nullptr;
    // The handler is started detached (GIO forks twice), so no child is left
    // for this process to reap.
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        Error failure { error ? error->message : "no program opens this address" };
        g_clear_error(&error);
        return failure;
    }
    return {};
}

}

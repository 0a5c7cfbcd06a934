#include "gio_url_opener.h"

#include <gio/gio.h>

namespace kesmor::platform {

Result<void> GioUrlOpener::open(std::string const& url)
{
    GError* error = nullptr;
    // The handler is started detached (GIO forks twice), so no child is left
    // for this process to reap.
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        // GIO words a missing handler as "Operation not supported".
        bool no_handler = !error || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED);
        Error failure { no_handler ? "no program on this desktop opens such addresses" : error->message };
        g_clear_error(&error);
        return failure;
    }
    return {};
}

}

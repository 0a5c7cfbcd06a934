#include "app/update_check.h"

#include "platform/console.h"

namespace kesmor::app {

// STUB until the update service is built: it reports the updater as
// unavailable, which is the whole outcome of a check in that case.
void start_update_check(host::App const&)
{
    console::write(console::Stream::Err, "Updater not available: the update service is not built yet");
}

}

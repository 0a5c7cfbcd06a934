/*
 * Turns on CPU drawing when the variable is unset and no render node is found.
 */
#include "host/drawing_path.h"

#include <cstdlib>
#include <system_error>

namespace kesmor::host {

bool has_render_node(std::filesystem::path const& dri)
{
    std::error_code error;
    // A missing or unreadable directory sets error instead of throwing, and counts as no node.
    for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().starts_with("renderD"))
            return true;
    return false;
}

void choose_drawing_path(std::filesystem::path const& dri)
{
    if (std::getenv(CPU_DRAWING_VARIABLE) || has_render_node(dri))
        return;
    setenv(CPU_DRAWING_VARIABLE, "1", 0);
}

}

/*
 * Turns the optional desktop pointer into a Result, so that a success holds a non-null pointer and
 * a tool needs only one check.
 */
#include "commands/tools/desktop_tool_context.h"

#include "commands/tools/native_tool_context.h"

#include <fmt/format.h>

namespace kesmor::tools {

Result<DesktopToolContext*> desktop_context(NativeToolContext& context, std::string_view tool)
{
    if (!context.desktop)
        return Error { fmt::format("{} is not available here", tool) };
    return context.desktop;
}

}

/*
 * Carries out the application, clipboard and notification tools for a worker thread. Each checks
 * its arguments and the parts of the context it needs, then hands the work on. Launching and
 * writing the clipboard go through on_gtk and take their outcome from it. Reading the clipboard
 * takes two steps, a request made on the GTK thread and a timed wait on the calling one.
 * Notifications go to the system command of the same name without that detour.
 */
#include "commands/tools/desktop_tools.h"

#include "commands/system/system_commands.h"
#include "commands/tools/native_tool_context.h"
#include "commands/tools/tool_arguments.h"
#include "commands/tools/tool_errors.h"
#include "platform/app_launcher.h"
#include "platform/clipboard.h"
#include "platform/utf8.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <future>
#include <memory>

namespace kesmor::tools {
namespace {

// Runs fn on the GTK thread: its result, or why it could not run.
Result<void> on_gtk(NativeToolContext& context, std::function<Result<void>()> const& fn)
{
    Result<void> result;
    // The callback writes into this frame's result and uses fn by reference, so run_on_gtk must
    // not return success before the callback has finished.
    KESMOR_TRY(context.run_on_gtk([&] { result = fn(); }));
    return result;
}

}

Result<nlohmann::json> app_launch(nlohmann::json const& args, NativeToolContext& context)
{
    auto name = text_arg(args, "name");
    if (!name)
        return Error { "Missing app name" };
    // Arguments are checked first, so a call without a name gets "Missing app name" even where the
    // launcher is absent.
    if (!context.app_launcher || !context.run_on_gtk)
        return part_missing_error("app_launch");
    std::string const program(*name);
    auto launched = on_gtk(context, [&] { return context.app_launcher->launch(program); });
    if (!launched.ok())
        return launch_error(launched.error().message);
    return nlohmann::json { { "message", fmt::format("Launched: {}", program) }, { "success", true } };
}

Result<nlohmann::json> clipboard_read(nlohmann::json const&, NativeToolContext& context)
{
    if (!context.clipboard || !context.run_on_gtk)
        return part_missing_error("clipboard_read");
    // The answer may come after this call has given up waiting: the promise
    // is shared with the request.
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto arrived = answer->get_future();
    auto* clipboard = context.clipboard;
    auto asked = context.run_on_gtk([&] {
        // Capturing answer by value keeps the promise alive after a timeout has ended this call.
        // The callback may run only once, as a second set_value would throw.
        clipboard->request_text([answer](std::optional<std::string> text) { answer->set_value(std::move(text)); });
    });
    if (!asked.ok())
        return tool_failed_error(asked.error().message);

    std::string text;
    // The wait is on the calling thread, which leaves the GTK thread free meanwhile. A timeout and
    // an empty optional both leave text empty, and the tool still succeeds.
    if (arrived.wait_for(CLIPBOARD_ANSWER_LIMIT) == std::future_status::ready)
        if (auto value = arrived.get())
            text = utf8::trim_white_space(utf8::replace_invalid(*value));
    return nlohmann::json { { "text", std::move(text) } };
}

Result<nlohmann::json> clipboard_write(nlohmann::json const& args, NativeToolContext& context)
{
    auto text = text_arg(args, "text");
    if (!text)
        return Error { "Missing text" };
    if (!context.clipboard || !context.run_on_gtk)
        return part_missing_error("clipboard_write");
    std::string const value(*text);
    auto written = on_gtk(context, [&] { return context.clipboard->set_text(value); });
    if (!written.ok())
        return tool_failed_error(written.error().message);
    return nlohmann::json { { "success", true } };
}

Result<nlohmann::json> send_notification(nlohmann::json const& args, NativeToolContext& context)
{
    if (!context.notifier)
        return part_missing_error("send_notification");
    commands::system::SendNotificationArgs toast { std::string(text_arg(args, "title").value_or("")),
        std::string(text_arg(args, "body").value_or("")) };
    // The command's null answer is dropped; only its failure is passed on, already worded for the
    // caller.
    KESMOR_TRY(commands::system::send_notification(toast, *context.notifier));
    // The strings may be moved out only now, since the call above still reads them.
    return nlohmann::json { { "body", std::move(toast.body) }, { "title", std::move(toast.title) } };
}

}

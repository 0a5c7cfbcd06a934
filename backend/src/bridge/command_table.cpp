/*
 * Ties each command name that the pages can call to the code that answers it. A row holds the
 * name, the queue it runs on, and a lambda that reads the arguments, fetches the context parts it
 * needs and calls a body in another module. KESMOR_TRY leaves the lambda at the first error, which
 * becomes the rejection. Arguments are read before optional context parts are checked, so a bad
 * argument is reported ahead of an absent part. The dispatcher looks the rows up by name and calls
 * them on its own threads.
 */
#include "bridge/command_table.h"

#include "bridge/app_handle.h"
#include "bridge/json_reader.h"
#include "commands/crypto/crypto_commands.h"
#include "commands/mcp/mcp_bridge.h"
#include "commands/mcp/mcp_installer.h"
#include "history/event_commands.h"
#include "history/session_commands.h"
#include "history/ticket_summary.h"
#include "identity/agent_identity.h"
#include "memory/memory_commands.h"
#include "memory/memory_input.h"
#include "commands/system/system_commands.h"
#include "commands/tools/execute_native_tool.h"
#include "commands/tools/native_tool_catalog.h"
#include "commands/tools/render_chart.h"
#include "commands/web/anthropic_chat.h"
#include "commands/web/web_search.h"
#include "spotlight/window_commands.h"
#include "stt/stt_commands.h"

#include <fmt/format.h>

#include <vector>

namespace kesmor::bridge {
namespace {

using json = nlohmann::json;

// An optional part of the context that a row needs, or the rejection when the
// dispatcher was built without it.
template<typename Part>
Result<Part*> needs(Part* part, ArgumentReader const& in)
{
    // The rows dereference the result at once, so a null pointer has to become an error here. A
    // dispatcher built without a speech part answers stop_stt with "Command stop_stt is not
    // available here". The pointer stays borrowed from the context.
    if (!part)
        return Error { fmt::format("Command {} is not available here", in.command()) };
    return part;
}

// Each row reads its keyed arguments in order into the body's argument record
// (the first that fails rejects the request) and then calls the body with the
// record and the context it needs.
std::vector<Command> build_table()
{
    // The row lambdas capture nothing, so whatever a row uses comes in through its two parameters
    // or from the body's own module. That lets several pool threads call the same Async row at
    // once.
    return {
        // Operating system, windows and the spotlight. The window bodies take context.app.
        { "get_os_info", Run::Inline, [](ArgumentReader const&, CommandContext&) -> Result<json> { return commands::system::get_os_info(); } },
        { "log_js_error", Run::Inline, [](ArgumentReader const& in, CommandContext&) -> Result<json> {
              // The record is a local of the call, so requests served at the same time never share
              // argument values.
              commands::system::LogJsErrorArgs args;
              KESMOR_TRY(in.read("msg", args.msg));
              return commands::system::log_js_error(args);
          } },
        { "set_search_size", Run::Inline, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              // Window bodies may wait for the GTK thread through AppHandle::with_windows. That
              // works because rows run on the dispatcher's threads; a row called on the GTK thread
              // itself would break the rule that with_windows is for command workers only.
              spotlight::SetSearchSizeArgs args;
              // Reads stop at the first failure: if neither width nor height fits its type, the
              // rejection names width alone.
              KESMOR_TRY(in.read("width", args.width));
              KESMOR_TRY(in.read("height", args.height));
              // The application handle is a reference in the context and so is present in every
              // dispatcher; rows that take only the handle have no needs check.
              return spotlight::set_search_size(args, context.app);
          } },
        { "get_active_window", Run::Inline, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              // needs is evaluated before the star is applied, so an absent part leaves the lambda
              // with an error and the body is not called.
              return commands::system::get_active_window(*KESMOR_TRY(needs(context.system, in)));
          } },
        { "send_notification", Run::Inline, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              commands::system::SendNotificationArgs args;
              KESMOR_TRY(in.read("title", args.title));
              KESMOR_TRY(in.read("body", args.body));
              // The notifier is checked only after both texts have been read. A request with an
              // unreadable title, in a dispatcher without a notifier, is therefore rejected for
              // the title.
              return commands::system::send_notification(args, *KESMOR_TRY(needs(context.notifier, in)));
          } },
        { "capture_screenshot", Run::Inline, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              return commands::system::capture_screenshot(*KESMOR_TRY(needs(context.system, in)));
          } },
        { "get_agent_identity", Run::Inline, [](ArgumentReader const& in, CommandContext& context) -> Result<json> { return identity::get_agent_identity(*KESMOR_TRY(needs(context.identity, in))); } },
        { "set_meeting_active", Run::Inline, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              spotlight::SetMeetingActiveArgs args;
              KESMOR_TRY(in.read("active", args.active));
              return spotlight::set_meeting_active(args, context.app);
          } },
        { "close_search_window", Run::Inline,
            [](ArgumentReader const&, CommandContext& context) -> Result<json> { return spotlight::close_search_window(context.app); } },
        { "center_search_window", Run::Inline,
            [](ArgumentReader const&, CommandContext& context) -> Result<json> { return spotlight::center_search_window(context.app); } },
        { "open_settings_window", Run::Inline,
            [](ArgumentReader const&, CommandContext& context) -> Result<json> { return spotlight::open_settings_window(context.app); } },
        { "get_last_active_window", Run::Inline, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              // Only the active_window member of the system part goes to the body. The arrow
              // follows the pointer that needs has already checked, so an absent system part is
              // rejected before the member is reached.
              return spotlight::get_last_active_window(context.app, KESMOR_TRY(needs(context.system, in))->active_window);
          } },
        { "open_accessibility_settings", Run::Inline,
            [](ArgumentReader const&, CommandContext&) -> Result<json> { return commands::system::open_accessibility_settings(); } },
        { "open_automation_settings", Run::Inline,
            [](ArgumentReader const&, CommandContext&) -> Result<json> { return commands::system::open_automation_settings(); } },
        { "open_screen_recording_settings", Run::Inline,
            [](ArgumentReader const&, CommandContext&) -> Result<json> { return commands::system::open_screen_recording_settings(); } },
        { "check_accessibility_permission", Run::Inline,
            [](ArgumentReader const&, CommandContext&) -> Result<json> { return commands::system::check_accessibility_permission(); } },

        // Value encryption (context.app).
        { "encrypt_value", Run::Inline, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              crypto::EncryptValueArgs args;
              KESMOR_TRY(in.read("plaintext", args.plaintext));
              // This row and decrypt_value are the two that use the crypto part. Both are Inline,
              // so within one dispatcher they never use it at the same time.
              return crypto::encrypt_value(args, *KESMOR_TRY(needs(context.crypto, in)));
          } },
        { "decrypt_value", Run::Inline, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              crypto::DecryptValueArgs args;
              KESMOR_TRY(in.read("encoded", args.encoded));
              return crypto::decrypt_value(args, *KESMOR_TRY(needs(context.crypto, in)));
          } },

        // Conversation engine and native tools.
        { "anthropic_chat", Run::Async, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              // The request keeps its pool thread until the body returns. The pool has at most 16
              // threads, so while 16 async commands are running a seventeenth waits in the queue,
              // whichever command it names.
              web::AnthropicChatArgs args;
              // Keys must match the payload exactly, in camelCase, although the record's fields
              // use underscores. A payload key spelled api_key would be ignored, and apiKey would
              // count as absent.
              KESMOR_TRY(in.read("apiKey", args.api_key));
              KESMOR_TRY(in.read("model", args.model));
              KESMOR_TRY(in.read("messagesJson", args.messages_json));
              KESMOR_TRY(in.read("toolsJson", args.tools_json));
              KESMOR_TRY(in.read("maxTokens", args.max_tokens));
              KESMOR_TRY(in.read("system", args.system));
              return web::anthropic_chat(args, *KESMOR_TRY(needs(context.web, in)));
          } },
        { "web_search", Run::Async, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              web::WebSearchArgs args;
              KESMOR_TRY(in.read("query", args.query));
              KESMOR_TRY(in.read("numResults", args.num_results));
              // The web part is handed out as const. This row and anthropic_chat can use it from
              // several pool threads at once, so a body must not count on being alone with it.
              return web::web_search(args, *KESMOR_TRY(needs(context.web, in)));
          } },
        { "get_native_tools", Run::Inline, [](ArgumentReader const&, CommandContext&) -> Result<json> { return tools::get_native_tools(); } },
        // On the pool, so that a tool that runs long (a shell command, a large
        // document) holds up no other command. The tools share no state with
        // each other or with the state commands but the result cache, which
        // locks itself; window and GTK calls inside a tool still wait for the
        // GTK thread.
        { "execute_native_tool", Run::Async, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              tools::ExecuteNativeToolArgs args;
              KESMOR_TRY(in.read("toolName", args.tool_name));
              KESMOR_TRY(in.read("argsJson", args.args_json));
              // Each running tool call gets the same NativeToolContext, so anything changeable
              // added to it needs its own locking.
              return tools::execute_native_tool(args, *KESMOR_TRY(needs(context.tools, in)));
          } },
        { "render_chart", Run::Async, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              tools::ChartDescription args;
              KESMOR_TRY(in.read("chartType", args.chart_type));
              KESMOR_TRY(in.read("data", args.data));
              KESMOR_TRY(in.read("title", args.title));
              KESMOR_TRY(in.read("xLabel", args.x_label));
              KESMOR_TRY(in.read("yLabel", args.y_label));
              // The callback below captures the handle itself, which outlives the dispatcher,
              // rather than the context parameter. AppHandle::emit may be called on any thread, so
              // it can be used from the pool.
              auto& app = context.app;
              // The callback returns the Result of emit, so the body learns when an event could
              // not be queued and decides itself what that means for the chart.
              return tools::render_chart_command(
                  args, [&app](std::string_view event, json const& payload) { return app.emit(event, payload); });
          } },

        // Sessions and events (context.tickets).
        { "log_event", Run::Inline, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              history::LogEventArgs args;
              KESMOR_TRY(in.read("sessionId", args.session_id));
              KESMOR_TRY(in.read("eventType", args.event_type));
              KESMOR_TRY(in.read("role", args.role));
              KESMOR_TRY(in.read("content", args.content));
              KESMOR_TRY(in.read("metadata", args.metadata));
              KESMOR_TRY(in.read("parentEventId", args.parent_event_id));
              // The rows that receive context.tickets are all Inline, so they run one at a time
              // and in arrival order. A log_event queued before a get_session_events has finished
              // when the latter starts. Making one of them Async would lose that order and let
              // bodies overlap on the ticket state.
              return history::log_event(args, context.tickets);
          } },
        { "start_session", Run::Inline, [](ArgumentReader const&, CommandContext& context) -> Result<json> { return history::start_session(context.tickets); } },
        { "end_session", Run::Inline, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              history::EndSessionArgs args;
              KESMOR_TRY(in.read("sessionId", args.session_id));
              return history::end_session(args, context.tickets);
          } },
        { "get_session", Run::Inline, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              history::GetSessionArgs args;
              KESMOR_TRY(in.read("sessionId", args.session_id));
              return history::get_session(args, context.tickets);
          } },
        { "get_all_sessions", Run::Inline, [](ArgumentReader const&, CommandContext& context) -> Result<json> { return history::get_all_sessions(context.tickets); } },
        { "get_session_events", Run::Inline, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              history::GetSessionEventsArgs args;
              KESMOR_TRY(in.read("sessionId", args.session_id));
              return history::get_session_events(args, context.tickets);
          } },
        { "search_events", Run::Inline, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              history::SearchEventsArgs args;
              KESMOR_TRY(in.read("query", args.query));
              // Only the type of limit is checked by the reader. The row applies no range and no
              // default, so zero, negative or absent values, where the field's type admits them,
              // are for the body to handle.
              KESMOR_TRY(in.read("limit", args.limit));
              return history::search_events(args, context.tickets);
          } },
        { "rename_session", Run::Inline, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              history::RenameSessionArgs args;
              KESMOR_TRY(in.read("sessionId", args.session_id));
              KESMOR_TRY(in.read("title", args.title));
              return history::rename_session(args, context.tickets);
          } },
        { "delete_session", Run::Inline, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              history::DeleteSessionArgs args;
              KESMOR_TRY(in.read("sessionId", args.session_id));
              return history::delete_session(args, context.tickets);
          } },
        { "delete_all_sessions", Run::Inline, [](ArgumentReader const&, CommandContext& context) -> Result<json> { return history::delete_all_sessions(context.tickets); } },
        { "set_event_feedback", Run::Inline, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              history::SetEventFeedbackArgs args;
              KESMOR_TRY(in.read("eventId", args.event_id));
              KESMOR_TRY(in.read("feedback", args.feedback));
              return history::set_event_feedback(args, context.tickets);
          } },
        { "get_session_feedback", Run::Inline, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              history::GetSessionFeedbackArgs args;
              // Feedback is set by event id but fetched by session id, so the two rows do not take
              // the same key.
              KESMOR_TRY(in.read("sessionId", args.session_id));
              return history::get_session_feedback(args, context.tickets);
          } },
        { "get_tickets_data_summary", Run::Inline, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              history::GetTicketsDataSummaryArgs args;
              KESMOR_TRY(in.read("limit", args.limit));
              return history::get_tickets_data_summary(args, context.tickets);
          } },

        // Long-term memory (context.memory).
        { "add_memory", Run::Inline, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              memory::AddMemoryArgs args;
              // The memory argument is a structure, so it is read by its own reader instead of a
              // read overload. A reason that read_memory_input returns is still wrapped the usual
              // way, beginning with "invalid args `memory` for command `add_memory`: ".
              KESMOR_TRY(in.read_with("memory", args.memory, memory::read_memory_input));
              // The memory rows are all Inline too and share one worker with the ticket rows, so a
              // slow memory search also holds up session commands and window commands queued after
              // it.
              return memory::add_memory(args, context.memory);
          } },
        { "delete_memory", Run::Inline, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              memory::DeleteMemoryArgs args;
              KESMOR_TRY(in.read("id", args.id));
              return memory::delete_memory(args, context.memory);
          } },
        { "search_memories", Run::Inline, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              memory::SearchMemoriesArgs args;
              KESMOR_TRY(in.read("query", args.query));
              KESMOR_TRY(in.read("limit", args.limit));
              return memory::search_memories(args, context.memory);
          } },
        { "get_all_memories", Run::Inline, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              memory::GetAllMemoriesArgs args;
              KESMOR_TRY(in.read("limit", args.limit));
              return memory::get_all_memories(args, context.memory);
          } },
        { "get_recent_memories", Run::Inline, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              memory::GetRecentMemoriesArgs args;
              KESMOR_TRY(in.read("limit", args.limit));
              return memory::get_recent_memories(args, context.memory);
          } },
        { "get_memories_by_type", Run::Inline, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              memory::GetMemoriesByTypeArgs args;
              // The type is passed on as read; the row does not compare it with a list of known
              // types.
              KESMOR_TRY(in.read("memoryType", args.memory_type));
              KESMOR_TRY(in.read("limit", args.limit));
              return memory::get_memories_by_type(args, context.memory);
          } },
        { "get_memory_data_context", Run::Inline, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              memory::GetMemoryDataContextArgs args;
              KESMOR_TRY(in.read("limit", args.limit));
              return memory::get_memory_data_context(args, context.memory);
          } },
        { "update_memory_importance", Run::Inline, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              memory::UpdateMemoryImportanceArgs args;
              KESMOR_TRY(in.read("id", args.id));
              // Read after the id, so a request in which both are wrong is rejected for the id. As
              // with limit, a bound on the number would have to come from the body.
              KESMOR_TRY(in.read("importance", args.importance));
              return memory::update_memory_importance(args, context.memory);
          } },

        // Tool servers and speech capture.
        { "mcp_jsonrpc", Run::Async, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              mcp::McpJsonrpcArgs args;
              KESMOR_TRY(in.read("program", args.program));
              // This key lies inside the payload. It is the argument list for the program, not the
              // CommandRequest::args object that holds all the keys.
              KESMOR_TRY(in.read("args", args.args));
              KESMOR_TRY(in.read("requestJson", args.request_json));
              KESMOR_TRY(in.read("env", args.env));
              // The three Async rows that use the tool server part can run side by side on the
              // same McpContext, so its changeable state must bear use from several threads.
              return mcp::mcp_jsonrpc(args, *KESMOR_TRY(needs(context.mcp, in)));
          } },
        { "run_mcp_command", Run::Async, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              mcp::RunMcpCommandArgs args;
              KESMOR_TRY(in.read("program", args.program));
              KESMOR_TRY(in.read("args", args.args));
              return mcp::run_mcp_command(args, *KESMOR_TRY(needs(context.mcp, in)));
          } },
        { "install_mcp_binary", Run::Async, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              mcp::InstallMcpBinaryArgs args;
              KESMOR_TRY(in.read("url", args.url));
              KESMOR_TRY(in.read("filename", args.filename));
              return mcp::install_mcp_binary(args, *KESMOR_TRY(needs(context.mcp, in)));
          } },
        { "get_mcp_binary_path", Run::Inline, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              // Inline, yet it shares the McpContext with the pool rows: it can run while
              // install_mcp_binary is still at work, and its place in the inline order says
              // nothing about whether an install has ended.
              return mcp::get_mcp_binary_path(*KESMOR_TRY(needs(context.mcp, in)));
          } },
        { "start_stt", Run::Async, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              stt::StartSttArgs args;
              KESMOR_TRY(in.read("modelPath", args.model_path));
              KESMOR_TRY(in.read("exclusive", args.exclusive));
              KESMOR_TRY(in.read("systemAudio", args.system_audio));
              KESMOR_TRY(in.read("language", args.language));
              // Takes the application handle besides the speech part, because speech events reach
              // the windows through the handle. The speech part is checked first, so without it
              // the body does not run.
              return stt::start_stt(args, *KESMOR_TRY(needs(context.speech, in)), context.app);
          } },
        { "stop_stt", Run::Async, [](ArgumentReader const& in, CommandContext& context) -> Result<json> {
              // Starting and stopping both run on the pool, so a stop sent right after a start may
              // run beside it. The table gives them no order; a page that needs one waits for the
              // first answer before sending the second request.
              return stt::stop_stt(*KESMOR_TRY(needs(context.speech, in)));
          } },
        { "ensure_stt_model", Run::Async, [](ArgumentReader const& in, CommandContext&) -> Result<json> {
              stt::EnsureSttModelArgs args;
              KESMOR_TRY(in.read("url", args.url));
              // Takes nothing from the context, so it works even in a dispatcher without a speech
              // part, where start_stt and stop_stt are rejected.
              return stt::ensure_stt_model(args);
          } },
    };
}

}

std::span<Command const> command_table()
{
    // Built on the first call, which the language makes safe when several threads arrive together,
    // and kept until the program's static objects are destroyed. Being const, the vector never
    // reallocates, so the returned span and the dispatcher's pointers and name views into the rows
    // stay valid. A dispatcher that uses this table must be gone before static destruction.
    static std::vector<Command> const TABLE = build_table();
    return TABLE;
}

}

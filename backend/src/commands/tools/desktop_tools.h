#pragma once

#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>

// The tools that act on the desktop's own services: applications, the
// clipboard and notifications. The application and clipboard work runs on the
// GTK thread; the caller is a command worker.
namespace kesmor::tools {

struct NativeToolContext;

// How long the clipboard's owner has to hand over its text.
inline constexpr std::chrono::seconds CLIPBOARD_ANSWER_LIMIT { 5 };

// app_launch: starts the application "name" ("Missing app name") as the
// desktop's launcher finds it, never waiting for it. Answers {"message":
// "Launched: {name}", "success": true}; "Failed to launch: {reason}" when
// nothing of that name is found or it cannot be started.
Result<nlohmann::json> app_launch(nlohmann::json const& args, NativeToolContext& context);

// clipboard_read: {"text": the clipboard's text trimmed of white space}, ""
// when it holds no text or its owner does not answer in time.
Result<nlohmann::json> clipboard_read(nlohmann::json const& args, NativeToolContext& context);

// clipboard_write: puts "text" ("Missing text") on the clipboard; {"success":
// true} once it is there, "Failed: {reason}" when it cannot be.
Result<nlohmann::json> clipboard_write(nlohmann::json const& args, NativeToolContext& context);

// send_notification: shows "title" and "body" (each "" when absent) as a
// desktop notification and answers {"body", "title"}. Error: "Failed to send
// notification: {reason}".
Result<nlohmann::json> send_notification(nlohmann::json const& args, NativeToolContext& context);

}

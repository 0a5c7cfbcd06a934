#pragma once

#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>

namespace kesmor::tools {

struct NativeToolContext;

// The bodies of the file tools. Each reads "path" first ("Missing path"),
// passes it through guard_tool_path (list_directory first turns a folder word
// into its folder) and touches only the path that the guard answers; texts
// that name a path show it as the caller wrote it.

// list_directory: {"entries": [{"is_dir", "is_file", "name"}]} in the order
// the file system gives. The path may be a folder word ("desktop"). A symbolic
// link is neither a folder nor a file; names that are not valid UTF-8 have the
// invalid bytes replaced. Errors: "Path does not exist: {path}", "Failed to
// read directory: {message}".
Result<nlohmann::json> list_directory(nlohmann::json const& args, NativeToolContext& context);

// read_file: {"content": the whole file}, which must be UTF-8 text. Error:
// "Failed to read file: {message}".
Result<nlohmann::json> read_file(nlohmann::json const& args, NativeToolContext& context);

// read_file_base64: the file's bytes as standard Base64 with padding and no
// line breaks, a JSON string. Error: "Failed to read file: {message}".
Result<nlohmann::json> read_file_base64(nlohmann::json const& args, NativeToolContext& context);

// write_file: replaces the file whole with "content" ("Missing content"),
// creating it if needed but not its folder: the text goes to a temporary file
// beside it, flushed and renamed over it, so a failure leaves the old content
// intact. An existing file keeps its permissions, and one that may not be
// written is refused as a write in place would be. Answers {"path": as
// received, "success": true}. Error: "Failed to write file: {message}".
Result<nlohmann::json> write_file(nlohmann::json const& args, NativeToolContext& context);

}

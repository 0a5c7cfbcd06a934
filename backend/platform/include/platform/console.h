#pragma once

#include <functional>
#include <string>
#include <string_view>

// Diagnostic lines of the back end. There is no log file: each line goes to
// standard output or standard error, written whole in one write under a lock so
// that lines from different threads never interleave. Control characters in the
// text are escaped, so outside text can neither split a line nor forge another.
// Any thread may call these functions.
namespace kesmor::console {

enum class Stream {
    Out,
    Err,
};

// "[TAG] text" on standard error.
void line(std::string_view tag, std::string_view text);

// "[TAG] text" on standard output.
void out_line(std::string_view tag, std::string_view text);

// A line without a tag.
void write(Stream stream, std::string_view text);

// Returns text with every C0 control character and DEL written as an escape
// (\n, \r, \t or \xHH). Other bytes pass unchanged.
std::string escape_control(std::string_view text);

// Replaces the destination of every line; tests capture lines this way. The
// sink receives the finished line without its line break. An empty function
// restores the standard streams.
using Sink = std::function<void(Stream, std::string_view)>;
void set_sink(Sink sink);

}

/*
 * Prints diagnostics as single lines on stdout or stderr, or hands them to a sink when one is set.
 * The public writers escape control characters first and then meet in emit. One mutex covers both
 * the output and the change of sink, so lines from several threads don't mix and a sink isn't
 * replaced while it runs.
 */
#include "platform/console.h"

#include <mutex>
#include <unistd.h>

namespace kesmor::console {
namespace {

std::mutex& sink_mutex()
{
    // Built on first use, so it is ready even for output from another file's static initialiser.
    static std::mutex mutex;
    return mutex;
}

Sink& current_sink()
{
    static Sink sink;
    return sink;
}

void write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;  // a closed stream loses the diagnostic, nothing more
        }
        // write may take only part of the bytes; the rest goes out in the next round.
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

void emit(Stream stream, std::string text)
{
    // The lock is held while the sink runs, so a sink must not print through this namespace or
    // call set_sink: the mutex isn't recursive.
    std::lock_guard lock(sink_mutex());
    if (auto& sink = current_sink()) {
        sink(stream, text);
        return;
    }
    // Added after the escaping, so this is the line's only real newline; a sink gets the text
    // without it.
    text.push_back('\n');
    write_all(stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO, text);
}

std::string tagged(std::string_view tag, std::string_view text)
{
    std::string out;
    out.reserve(tag.size() + text.size() + 3);
    out.push_back('[');
    out += escape_control(tag);
    out += "] ";
    out += escape_control(text);
    return out;
}

}

std::string escape_control(std::string_view text)
{
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text whole; 0x1b becomes \x1b.
        if (byte >= 0x20 && byte != 0x7f) {
            out.push_back(c);
            continue;
        }
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\x";
            out.push_back(HEX[byte >> 4]);
            out.push_back(HEX[byte & 0xf]);
        }
    }
    return out;
}

void line(std::string_view tag, std::string_view text)
{
    emit(Stream::Err, tagged(tag, text));
}

void out_line(std::string_view tag, std::string_view text)
{
    emit(Stream::Out, tagged(tag, text));
}

void write(Stream stream, std::string_view text)
{
    emit(stream, escape_control(text));
}

void set_sink(Sink sink)
{
    std::lock_guard lock(sink_mutex());
    current_sink() = std::move(sink);
}

}

#pragma once

// Helpers of the build-time generators: C++ literals and writing a generated
// file only when its text changed, so an unchanged input recompiles nothing.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kesmor::tools {

// A C++ string literal of any bytes: printable ASCII as it is, everything else
// as a three-digit octal escape (which never swallows the next character).
inline std::string literal(std::string_view bytes)
{
    std::string out = "\"";
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte < 0x7f && c != '?') {  // '?' could start a trigraph
            out += c;
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", byte);
            out += escape;
        }
    }
    return out + "\"";
}

// Writes bytes through a temporary file and a rename, so a failed build never
// leaves half a file behind.
inline void write_file(std::filesystem::path const& path, std::string_view bytes)
{
    auto temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out.flush())
            throw std::runtime_error("cannot write " + temporary.string());
    }
    std::filesystem::rename(temporary, path);
}

class SourceWriter {
public:
    void line(std::string_view text)
    {
        m_text += text;
        m_text += '\n';
    }

    std::string const& text() const { return m_text; }

    // Writes through a temporary file and a rename, and not at all when the
    // file already holds this text.
    void write_if_changed(std::filesystem::path const& path) const
    {
        {
            std::ifstream in(path, std::ios::binary);
            if (in) {
                std::ostringstream current;
                current << in.rdbuf();
                if (current.str() == m_text)
                    return;
            }
        }
        write_file(path, m_text);
    }

private:
    std::string m_text;
};

// Bytes as a run of string literals, 64 bytes to a line, ending with ";".
inline void write_bytes(SourceWriter& out, std::string_view bytes)
{
    for (size_t at = 0; at < bytes.size(); at += 64)
        out.line("        " + literal(bytes.substr(at, 64)));
    out.line(bytes.empty() ? "        \"\";" : "        ;");
}

}

/*
 * Turns the JSON that a tool answered into one Markdown string. format_tool_result() picks a
 * formatter by name and hands it the whole result. Formatters read fields through the small
 * accessors at the top, which turn a missing or mistyped key into an empty text, zero, false or a
 * fallback; where a formatter must tell those cases apart, it calls member() and looks at the type
 * itself. Texts and lines travel as views into the result and are copied when the output is built,
 * so the result must not change during the call.
 */
#include "services/tool_result_formatter.h"

#include "platform/utf8.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace kesmor {
namespace {

using nlohmann::json;

// The two CHARS limits count characters as utf8::length() does. Their numbers are also written out
// in the headings of format_read_file() and format_clipboard_read(), so a change here has to be
// made there too.
constexpr std::size_t READ_FILE_CHARS = 2000;
constexpr std::size_t CLIPBOARD_CHARS = 500;
// The shell limits count bytes: they are compared with size() and handed to utf8::cut_bytes().
constexpr std::size_t SHELL_STDOUT_BYTES = 1500;
constexpr std::size_t SHELL_STDERR_BYTES = 500;
constexpr std::size_t PROCESS_ROWS = 10;
constexpr std::size_t SEARCH_ROWS = 10;
constexpr std::size_t DIRECTORY_ROWS = 30;
constexpr std::size_t WINDOW_LINES = 15;

// Gives a pointer into result, or null when result is not an object or lacks the key. A key that
// holds a JSON null still gives a pointer, so callers must test the type as well.
json const* member(json const& result, std::string_view key)
{
    if (!result.is_object())
        return nullptr;
    auto found = result.find(key);
    return found == result.end() ? nullptr : &*found;
}

// The string under key, or the empty text.
std::string_view text_of(json const& result, std::string_view key)
{
    auto const* value = member(result, key);
    if (!value || !value->is_string())
        return {};
    // get_ref() refers to the string inside the result. A get<std::string>() here would make a
    // temporary, and the returned view would dangle.
    return value->get_ref<std::string const&>();
}

// Only a JSON true counts. The number 1, the text "true" and a missing key all read as false,
// which the callers show as failure or as "not a folder".
bool flag(json const& result, std::string_view key)
{
    auto const* value = member(result, key);
    return value && value->is_boolean() && value->get<bool>();
}

// A non-negative integer under key, else 0.
std::uint64_t count_of(json const& result, std::string_view key)
{
    auto const* value = member(result, key);
    if (!value)
        return 0;
    // The library keeps unsigned and signed integers apart. Parsed non-negative numbers are
    // unsigned, while a value built in code from an int is signed, so both forms are accepted. A
    // float such as 12.0 matches neither and gives 0.
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    return 0;
}

// An integer under key that fits 64 signed bits, else the default.
std::int64_t signed_of(json const& result, std::string_view key, std::int64_t fallback)
{
    auto const* value = member(result, key);
    if (!value)
        return fallback;
    // Unsigned values are handled first because is_number_integer() is true for them too, and
    // reading one above the signed maximum as int64 would turn it negative. 9223372036854775808
    // therefore gives the fallback.
    if (value->is_number_unsigned()) {
        auto n = value->get<std::uint64_t>();
        return n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(n)
                                                                                         : fallback;
    }
    if (value->is_number_integer())
        return value->get<std::int64_t>();
    return fallback;
}

// A JSON number as a whole number of 32 bits: truncated toward zero, clamped,
// NaN and anything not a number as 0.
std::int32_t coordinate_of(json const& result, std::string_view key)
{
    constexpr auto low = std::numeric_limits<std::int32_t>::min();
    constexpr auto high = std::numeric_limits<std::int32_t>::max();
    auto const* value = member(result, key);
    if (!value || !value->is_number())
        return 0;
    // Compared as 64 unsigned bits before narrowing: 4000000000 becomes 2147483647 instead of
    // wrapping to a negative number.
    if (value->is_number_unsigned())
        return static_cast<std::int32_t>(std::min<std::uint64_t>(value->get<std::uint64_t>(), high));
    if (value->is_number_integer())
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(value->get<std::int64_t>(), low, high));
    double number = value->get<double>();
    // NaN must go before the clamp: it compares false with both bounds, would pass through
    // unchanged, and converting it to an integer is undefined. Infinities are caught by the clamp.
    // For example, -3.7 gives -3 and 1e300 gives 2147483647.
    if (std::isnan(number))
        return 0;
    return static_cast<std::int32_t>(std::clamp(std::trunc(number), double(low), double(high)));
}

// One-line JSON. The replace handler matters because the library's default, strict handling throws
// on invalid UTF-8.
std::string compact(json const& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The text split at "\n", a "\r" before each "\n" dropped, and no empty last
// line after a final "\n".
std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        // Without a further "\n", end is npos and substr() takes the whole rest. "a\r\n\r\nb\r"
        // gives "a", "" and "b\r": the last "\r" has no "\n" after it and stays.
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The fields of a line between runs of white space.
std::vector<std::string_view> fields_of(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t pos = 0, field_start = 0;
    bool in_field = false;
    while (pos < line.size()) {
        // decode() takes pos by reference and moves it past the character, which is the loop's
        // only step forward. start keeps the byte where that character began, so a field can end
        // just before the white space.
        std::size_t start = pos;
        bool white = utf8::is_white_space(utf8::decode(line, pos));
        if (white && in_field)
            fields.push_back(line.substr(field_start, start - field_start));
        else if (!white && !in_field)
            field_start = start;
        in_field = !white;
    }
    // A field that runs to the end of the line has no white space after it to close it, so it is
    // added here. " 12  init" gives "12" and "init".
    if (in_field)
        fields.push_back(line.substr(field_start));
    return fields;
}

// An empty line is blank too, as the loop then never runs. Unlike the empty() test in
// format_process_list(), this also catches lines made of white space alone.
bool is_blank(std::string_view line)
{
    for (std::size_t pos = 0; pos < line.size();)
        if (!utf8::is_white_space(utf8::decode(line, pos)))
            return false;
    return true;
}

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    // The search resumes behind the inserted text. When "]" becomes "]**", searching again from
    // the same place would find the new "]" and never end. An empty from would not end either, so
    // callers must pass a non-empty one.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

json const& array_or_empty(json const& result, std::string_view key)
{
    // Static, so that the reference returned for a missing or mistyped key stays valid after the
    // call.
    static json const empty = json::array();
    auto const* value = member(result, key);
    return value && value->is_array() ? *value : empty;
}

// A result without the key is reported as failure, since flag() reads it as false.
std::string success_or_failure(json const& result, std::string_view key, std::string_view success,
    std::string_view failure)
{
    return std::string(flag(result, key) ? success : failure);
}

std::string format_read_file(json const& result)
{
    auto content = text_of(result, "content");
    auto total = utf8::length(content);
    // Exactly 2000 characters are still shown whole. With 2001, the first 2000 are shown and the
    // note gives 2001 as the total.
    if (total <= READ_FILE_CHARS)
        return fmt::format("**📄 Conteúdo do arquivo:**\n```\n{}\n```", content);
    return fmt::format("**📄 File (first 2000 characters):**\n```\n{}\n```\n\n_...continues ({} characters total)_",
        utf8::prefix(content, READ_FILE_CHARS), total);
}

std::string format_registry(json const& result)
{
    // A missing or non-string value is reported like an empty one. Anything else is shown in full,
    // with no length limit.
    auto value = text_of(result, "result");
    if (value.empty())
        return "**📋 Chave de registro vazia**";
    return fmt::format("**📋 Registro:**\n```\n{}\n```", value);
}

std::string format_clipboard_read(json const& result)
{
    auto text = text_of(result, "text");
    if (text.empty())
        return "**📋 Área de transferência vazia**";
    // Follows the same scheme as format_read_file(), but the note on a cut text gives no total, so
    // the length is not kept.
    if (utf8::length(text) <= CLIPBOARD_CHARS)
        return fmt::format("**📋 Conteúdo da área de transferência:**\n```\n{}\n```", text);
    return fmt::format("**📋 Conteúdo (primeiros 500 caracteres):**\n```\n{}\n```\n\n_...continua_",
        utf8::prefix(text, CLIPBOARD_CHARS));
}

std::string format_window_type_text(json const& result)
{
    if (flag(result, "typed"))
        return fmt::format("**✅ Texto digitado** ({} caracteres)", count_of(result, "characters"));
    return "**❌ Falha ao digitar texto**";
}

std::string format_window_send_keys(json const& result)
{
    // The keys are read before the outcome is known because both messages show them.
    auto keys = text_of(result, "keys");
    if (flag(result, "sent"))
        return fmt::format("**✅ Keys enviados:** `{}`", keys);
    return fmt::format("**❌ Falha ao enviar keys:** `{}`", keys);
}

std::string format_window_click(json const& result)
{
    // Both messages show the position. A coordinate that is missing or not a number appears as 0.
    auto x = coordinate_of(result, "x");
    auto y = coordinate_of(result, "y");
    if (flag(result, "clicked"))
        return fmt::format("**✅ Clique realizado** em coordenadas ({}, {})", x, y);
    return fmt::format("**❌ Falha ao clicar** em ({}, {})", x, y);
}

std::string format_active_window(json const& result)
{
    auto const* title = member(result, "title");
    // Three outcomes are kept apart: no title text at all shows the whole result as JSON, an empty
    // title means that no window is active, and any other title is shown. text_of() would merge
    // the first two.
    if (!title || !title->is_string())
        return "**Janela:** " + compact(result);
    auto const& text = title->get_ref<std::string const&>();
    if (text.empty())
        return "**Nenhuma janela ativa detectada**";
    return "**📸 Janela ativa:** " + text;
}

std::string format_element(json const& result)
{
    auto const* value = member(result, "focused_element");
    // "result" is consulted only when "focused_element" is absent. A "focused_element" that is
    // present but null or empty ends in the "none found" message, whatever "result" holds.
    if (!value)
        value = member(result, "result");
    if (value && value->is_string() && !value->get_ref<std::string const&>().empty())
        return fmt::format("**🎯 Elemento:**\n```\n{}\n```", value->get_ref<std::string const&>());
    return "**Nenhum elemento encontrado**";
}

std::string format_folders(json const& result)
{
    auto const* value = member(result, "path");
    if (!value)
        value = member(result, "folders");
    // Only an object can be listed folder by folder. With {"path": "/home/x"} the value is a
    // string, so the whole result is printed as compact JSON.
    if (!value || !value->is_object())
        return "**📁 Folder:** " + compact(result);
    std::string out = "**📁 User folders:**\n\n";
    // A folder whose value is not a string keeps its line with an empty path. Both branches of the
    // conditional are string views, so no path is copied before formatting.
    for (auto const& [key, folder] : value->items())
        out += fmt::format("- **{}:** `{}`\n", key,
            folder.is_string() ? std::string_view(folder.get_ref<std::string const&>()) : std::string_view());
    return out;
}

std::string format_screenshot(json const& result)
{
    auto const* title = member(result, "window_title");
    std::string out = "**🖼️ Screenshot capturada**\n\n";
    // "Unknown" stands for a title that is missing or not a string; an empty title is printed as
    // it is.
    out += fmt::format("- **Janela:** {}\n",
        title && title->is_string() ? std::string_view(title->get_ref<std::string const&>()) : "Unknown");
    out += fmt::format("- **Dimensões:** {}x{}\n", count_of(result, "width"), count_of(result, "height"));
    // Offsets are read with their sign, whereas a negative width or height would show as 0. The
    // line appears as soon as one offset is not 0, so (0, -40) is printed and (0, 0) is left out.
    auto offset_x = signed_of(result, "offset_x", 0);
    auto offset_y = signed_of(result, "offset_y", 0);
    if (offset_x != 0 || offset_y != 0)
        out += fmt::format("- **Offset:** ({}, {})\n", offset_x, offset_y);
    if (auto message = text_of(result, "message"); !message.empty())
        out += fmt::format("- **Info:** {}\n", message);
    auto image = text_of(result, "screenshot");
    // Only a data URI is embedded, and it goes in whole, since cutting it would break the image.
    // Other text under this key is left out.
    if (image.size() >= 5 && image.starts_with("data:"))
        out += fmt::format("\n\n[Image: {}]", image);
    return out;
}

std::string format_shell(json const& result)
{
    auto out_text = text_of(result, "stdout");
    auto err_text = text_of(result, "stderr");
    // -1 is shown when the exit code is missing, not an integer or too large for 64 signed bits.
    std::string out
        = fmt::format("**💻 Saída do comando (exit code: {}):**\n\n", signed_of(result, "exit_code", -1));
    // Each stream has its own block and its own limit, so a long output cannot crowd out the
    // errors.
    if (!out_text.empty())
        out += fmt::format("```\n{}\n```", utf8::cut_bytes(out_text, SHELL_STDOUT_BYTES));
    if (!err_text.empty())
        out += fmt::format("\n**Erros:**\n```\n{}\n```", utf8::cut_bytes(err_text, SHELL_STDERR_BYTES));
    if (out_text.empty() && err_text.empty())
        out += "_Sem saída_";
    // Compares the uncut sizes, so one note serves both streams. Output of exactly 1500 bytes is
    // not marked; 1501 bytes are.
    if (out_text.size() > SHELL_STDOUT_BYTES || err_text.size() > SHELL_STDERR_BYTES)
        out += "\n_... resultado truncado_";
    return out;
}

std::string format_process_list(json const& result)
{
    auto lines = lines_of(text_of(result, "processes"));
    // Empty lines go before anything is counted, because the heading, the row limit and the "more"
    // note all use lines.size().
    std::erase_if(lines, [](std::string_view line) { return line.empty(); });
    if (lines.empty())
        return "**📋 Nenhum processo encontrado**";
    std::string out = fmt::format("**📋 {} processos**\n\n| PID | Nome | CPU/Mem |\n|------|------|----------|\n",
        lines.size());
    for (std::size_t i = 0; i < std::min(lines.size(), PROCESS_ROWS); ++i) {
        auto fields = fields_of(lines[i]);
        // The first two fields fill their columns and the rest share the third: "812 node 1.5 20"
        // becomes "| 812 | node | 1.5 20 |". A line with fewer than three fields gives no row but
        // still takes one of the ten places.
        if (fields.size() >= 3)
            out += fmt::format("| {} | {} | {} |\n", fields[0], fields[1],
                fmt::join(fields.begin() + 2, fields.end(), " "));
    }
    if (lines.size() > PROCESS_ROWS)
        out += fmt::format("\n_... e mais {} processos_", lines.size() - PROCESS_ROWS);
    return out;
}

std::string format_search_files(json const& result)
{
    // A missing "files", one that is not an array and an empty array all end in the same message.
    auto const& files = array_or_empty(result, "files");
    if (files.empty())
        return "**🔍 Nenhum resultado encontrado**";
    std::string out = fmt::format("**🔍 {} arquivos encontrados**\n\n", files.size());
    for (std::size_t i = 0; i < std::min(files.size(), SEARCH_ROWS); ++i)
        out += fmt::format("- `{}`\n", text_of(files[i], "path"));
    // With 25 files, ten are listed and the note says 15 more.
    if (files.size() > SEARCH_ROWS)
        out += fmt::format("\n_... e mais {} resultados_", files.size() - SEARCH_ROWS);
    return out;
}

std::string format_list_directory(json const& result)
{
    auto const& entries = array_or_empty(result, "entries");
    if (entries.empty())
        return "**📂 Diretório vazio**";
    // Pointers to the entries rather than copies; they stay valid because the result is not
    // changed here. Two passes put folders before files and keep the given order within each
    // group.
    std::vector<json const*> ordered;
    ordered.reserve(entries.size());
    for (auto const& entry : entries)
        if (flag(entry, "is_dir"))
            ordered.push_back(&entry);
    // Taken between the two passes, this is both the number of folders and the index of the first
    // file. With 3 folders, rows 0 to 2 are folders and row 3 on are files.
    std::size_t folders = ordered.size();
    for (auto const& entry : entries)
        if (!flag(entry, "is_dir"))
            ordered.push_back(&entry);
    // The counts cover all entries, including those beyond the 30 rows shown. An entry without a
    // true "is_dir" counts as a file.
    std::string out = fmt::format("**📂 {} itens** ({} pastas, {} arquivos)\n\n| Nome | Tipo |\n|------|------|\n",
        entries.size(), folders, entries.size() - folders);
    for (std::size_t i = 0; i < std::min(ordered.size(), DIRECTORY_ROWS); ++i) {
        bool folder = i < folders;
        out += fmt::format("| {} {} | {} |\n", folder ? "📁" : "📄", text_of(*ordered[i], "name"),
            folder ? "Pasta" : "Arquivo");
    }
    if (entries.size() > DIRECTORY_ROWS)
        out += fmt::format("\n_... e mais {} itens_", entries.size() - DIRECTORY_ROWS);
    return out;
}

std::string format_window_content(json const& result)
{
    // The total is the tool's own "elements_read", not the number of lines found in "content".
    std::string out = fmt::format("**📋 Elementos da janela:** {}\n\n_Total de {} elementos encontrados:_\n\n",
        text_of(result, "window_title"), count_of(result, "elements_read"));
    auto lines = lines_of(text_of(result, "content"));
    for (std::size_t i = 0; i < std::min(lines.size(), WINDOW_LINES); ++i) {
        // Blank lines are not printed but still use up one of the 15 places, and the closing note
        // counts them as well.
        if (is_blank(lines[i]))
            continue;
        std::string line(lines[i]);
        // Only element lines are restyled; brackets in other lines stay as they are.
        // "ControlType.Button [OK]" becomes "Button [OK]", then "Button **[OK]", then "Button
        // **[OK]**".
        if (line.find("ControlType") != std::string::npos) {
            replace_all(line, "ControlType.", "");
            replace_all(line, " [", " **[");
            replace_all(line, "]", "]**");
        }
        out += line;
        out += '\n';
    }
    if (lines.size() > WINDOW_LINES)
        out += fmt::format("\n_... e mais {} elementos_", lines.size() - WINDOW_LINES);
    return out;
}

std::string format_fallback(json const& result)
{
    // Indented by two spaces. Any JSON value can be shown this way, not only an object.
    return "**Resultado:**\n```json\n" + result.dump(2, ' ', false, json::error_handler_t::replace) + "\n```";
}

}

std::string format_tool_result(std::string_view tool_name, json const& result)
{
    if (tool_name == "read_file")
        return format_read_file(result);
    if (tool_name == "write_file")
        return success_or_failure(result, "success", "**✅ File written successfully**", "**❌ Falha ao escrever arquivo**");
    if (tool_name == "app_launch")
        return success_or_failure(result, "success", "**✅ Aplicativo lançado com sucesso**",
            "**❌ Falha ao iniciar aplicativo**");
    if (tool_name == "registry_read")
        return format_registry(result);
    if (tool_name == "clipboard_read")
        return format_clipboard_read(result);
    if (tool_name == "clipboard_write")
        return success_or_failure(result, "success", "**✅ Texto copiado para área de transferência**",
            "**❌ Falha ao copiar texto**");
    if (tool_name == "process_kill")
        return success_or_failure(result, "success", "**✅ Processo encerrado com sucesso**",
            "**❌ Falha ao encerrar processo**");
    // Title and message are echoed from the result; one that is missing leaves its place blank.
    if (tool_name == "send_notification")
        return fmt::format("**🔔 Notificação enviada:**\n- **Título:** {}\n- **Mensagem:** {}", text_of(result, "title"),
            text_of(result, "body"));
    if (tool_name == "window_type_text")
        return format_window_type_text(result);
    if (tool_name == "window_send_keys")
        return format_window_send_keys(result);
    if (tool_name == "window_click")
        return format_window_click(result);
    if (tool_name == "get_active_window" || tool_name == "get_last_active_window")
        return format_active_window(result);
    if (tool_name == "window_find_and_click" || tool_name == "window_get_focused_element")
        return format_element(result);
    if (tool_name == "get_special_folder" || tool_name == "get_user_folders")
        return format_folders(result);
    if (tool_name == "capture_screenshot")
        return format_screenshot(result);
    if (tool_name == "shell_powershell" || tool_name == "shell_cmd" || tool_name == "shell_bash")
        return format_shell(result);
    if (tool_name == "process_list")
        return format_process_list(result);
    if (tool_name == "search_files")
        return format_search_files(result);
    if (tool_name == "list_directory")
        return format_list_directory(result);
    if (tool_name == "window_read_content")
        return format_window_content(result);
    // Reached by any name not matched above, including a known one in other letter case, such as
    // "Read_File".
    return format_fallback(result);
}

}

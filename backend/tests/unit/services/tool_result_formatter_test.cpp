/*
 * Checks the Markdown text made from each tool's JSON result, by exact comparison over a table of
 * cases. Small builders make the long inputs and the rows expected from them, so both sides of a
 * case come from the same counts. The cases sit mostly on the edges: one unit over a limit, a
 * field that is missing or of the wrong type, an empty list, and a tool name without a layout of
 * its own.
 */
#include "services/tool_result_formatter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace kesmor {
namespace {

using nlohmann::json;

// The count is of pieces, not bytes: 600 times "é" is 600 characters but 1200 bytes, which is what
// tells character limits from byte limits.
std::string repeat(std::string_view piece, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Numbers start at 1 and the tail goes before the line break, so 2 lines with " p x" give "1 p x"
// and "2 p x". Window content uses it on both sides: 14 lines go in and 12 come out. With the
// button, the blank line and "plain [x]" before them, that makes 15 of 17 lines taken, hence "2
// elementos" left over. The blank line uses up a place but prints nothing.
std::string numbered_lines(std::size_t count, std::string_view tail = "")
{
    std::string out;
    for (std::size_t i = 1; i <= count; ++i)
        out += std::to_string(i) + std::string(tail) + "\n";
    return out;
}

struct FormatCase {
    // The name also becomes part of the test's name, so it must be unique in the table and use
    // only letters, digits and underscores.
    std::string_view name;
    std::string_view tool;
    // A nested list of pairs that start with a string becomes a JSON object, while an empty list
    // has to be written as json::array(). Fields of the wrong type do not raise an error:
    // "success" holding the text "true" reads as failure, an "x" holding "5" reads as 0, and a
    // missing exit code prints as -1.
    json result;
    // Owned text rather than a view, because many cases join it from temporary strings.
    std::string expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(FormatCase const& c, std::ostream* out)
{
    *out << c.name;
}

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, RendersTheToolsLayout)
{
    auto const& c = GetParam();
    // The whole string is compared, so blank lines and a trailing line break count too. A process
    // table that shows all its rows ends with a line break, for example, while a closing code
    // fence does not.
    EXPECT_EQ(format_tool_result(c.tool, c.result), c.expected);
}

// Four characters in six bytes, 500 times: 2000 characters but 3000 bytes. It must come back
// whole, so the read_file limit has to count characters.
std::string const TEXT_2000 = repeat("ação", 500);
// One character over the limit. The "!" is what gets cut, so the expected text holds TEXT_2000 and
// reports 2001. It is built from TEXT_2000 and must stay below it.
std::string const TEXT_2001 = TEXT_2000 + "!";
// The clipboard layout keeps 500 of these 600 characters, which is 1000 bytes, so a limit in bytes
// would keep too few.
std::string const ACCENTS_600 = repeat("é", 600);
// Command output is limited in bytes instead. This is 100 bytes over and all ASCII, so exactly
// 1500 are kept.
std::string const STDOUT_1600 = repeat("a", 1600);
// 1499 ASCII bytes and a two-byte character that the 1500-byte cut would split.
std::string const STDOUT_SPLIT = repeat("a", 1499) + "çz";
// One byte over the limit for error output, which is 500 and separate from the one for standard
// output: in the same case "out" is printed whole and only this text is marked as truncated.
std::string const STDERR_501 = repeat("e", 501);

// Builds a list_directory result. With 5 folders and 35 files the answer must report 40 items,
// show 30 rows and mention 10 more.
json directory_of(std::size_t folders, std::size_t files)
{
    json entries = json::array();
    // Files go in ahead of the folders, so the expected output, folders first, can only come from
    // reordering. If the list were cut to 30 before that, no folder would be left in it.
    for (std::size_t i = 0; i < files; ++i)
        entries.push_back({ { "is_dir", false }, { "is_file", true }, { "name", "f" + std::to_string(i) } });
    for (std::size_t i = 0; i < folders; ++i)
        entries.push_back({ { "is_dir", true }, { "is_file", false }, { "name", "d" + std::to_string(i) } });
    return { { "entries", entries } };
}

// Takes the numbers of rows shown, not the totals: the case with 5 folders and 35 files passes 5
// and 25 here, as the folders use up five of the 30 places.
std::string directory_rows(std::size_t folders, std::size_t files)
{
    std::string out;
    for (std::size_t i = 0; i < folders; ++i)
        out += "| 📁 d" + std::to_string(i) + " | Pasta |\n";
    for (std::size_t i = 0; i < files; ++i)
        out += "| 📄 f" + std::to_string(i) + " | Arquivo |\n";
    return out;
}

// Paths are numbered from 0, so 11 hits end at /h/10 and the ten rows shown end at /h/9. The size
// and date are filled in, but the expected rows hold only the path.
json hits(std::size_t count)
{
    json files = json::array();
    for (std::size_t i = 0; i < count; ++i)
        files.push_back({ { "modified", "" }, { "path", "/h/" + std::to_string(i) }, { "size", 1 } });
    return { { "files", files } };
}

std::string hit_rows(std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += "- `/h/" + std::to_string(i) + "`\n";
    return out;
}

// In the 12-line process list "2 short" has too few columns for a row but still uses one of ten
// places, so nine rows appear and 2 processes are left over. Click coordinates drop their fraction
// and stop at the 32-bit range: 3.9 prints 3 and -1e12 prints -2147483648. A focused_element key
// wins by being present, even when its value is a number and "result" holds text. Tool names are
// case-sensitive, so "Read_File" gets the JSON fallback, where keys come out sorted and invalid
// bytes become U+FFFD.
INSTANTIATE_TEST_SUITE_P(Layouts, FormatTest,
    ::testing::Values(
        FormatCase { "read_file_2000_characters_is_short", "read_file", { { "content", TEXT_2000 } },
            "**📄 Conteúdo do arquivo:**\n```\n" + TEXT_2000 + "\n```" },
        FormatCase { "read_file_2001_characters_is_cut", "read_file", { { "content", TEXT_2001 } },
            "**📄 File (first 2000 characters):**\n```\n" + TEXT_2000
                + "\n```\n\n_...continues (2001 characters total)_" },
        FormatCase { "read_file_without_content", "read_file", json::object(),
            "**📄 Conteúdo do arquivo:**\n```\n\n```" },
        FormatCase { "write_file_success", "write_file", { { "path", "a" }, { "success", true } },
            "**✅ File written successfully**" },
        FormatCase { "write_file_flag_not_boolean", "write_file", { { "success", "true" } },
            "**❌ Falha ao escrever arquivo**" },
        FormatCase { "app_launch_success", "app_launch", { { "success", true } },
            "**✅ Aplicativo lançado com sucesso**" },
        FormatCase { "app_launch_failure", "app_launch", json::object(), "**❌ Falha ao iniciar aplicativo**" },
        FormatCase { "registry_value", "registry_read", { { "result", "v" } }, "**📋 Registro:**\n```\nv\n```" },
        FormatCase { "registry_empty", "registry_read", { { "result", "" } }, "**📋 Chave de registro vazia**" },
        FormatCase { "clipboard_empty", "clipboard_read", { { "text", "" } }, "**📋 Área de transferência vazia**" },
        FormatCase { "clipboard_short", "clipboard_read", { { "text", "olá" } },
            "**📋 Conteúdo da área de transferência:**\n```\nolá\n```" },
        FormatCase { "clipboard_600_accents_cut_to_500_characters", "clipboard_read", { { "text", ACCENTS_600 } },
            "**📋 Conteúdo (primeiros 500 caracteres):**\n```\n" + repeat("é", 500) + "\n```\n\n_...continua_" },
        FormatCase { "clipboard_write_success", "clipboard_write", { { "success", true } },
            "**✅ Texto copiado para área de transferência**" },
        FormatCase { "clipboard_write_failure", "clipboard_write", { { "success", false } },
            "**❌ Falha ao copiar texto**" },
        FormatCase { "process_kill_success", "process_kill", { { "success", true } },
            "**✅ Processo encerrado com sucesso**" },
        FormatCase { "process_kill_failure", "process_kill", json::object(), "**❌ Falha ao encerrar processo**" },
        FormatCase { "notification", "send_notification", { { "title", "T" }, { "body", "B" } },
            "**🔔 Notificação enviada:**\n- **Título:** T\n- **Mensagem:** B" },
        FormatCase { "typed", "window_type_text", { { "typed", true }, { "characters", 12 } },
            "**✅ Texto digitado** (12 caracteres)" },
        FormatCase { "typed_negative_count_reads_zero", "window_type_text", { { "typed", true }, { "characters", -3 } },
            "**✅ Texto digitado** (0 caracteres)" },
        FormatCase { "not_typed", "window_type_text", { { "typed", false } }, "**❌ Falha ao digitar texto**" },
        FormatCase { "keys_sent", "window_send_keys", { { "sent", true }, { "keys", "ctrl+c" } },
            "**✅ Keys enviados:** `ctrl+c`" },
        FormatCase { "keys_not_sent", "window_send_keys", { { "keys", "tab" } }, "**❌ Falha ao enviar keys:** `tab`" },
        FormatCase { "click_truncates_and_clamps", "window_click", { { "clicked", true }, { "x", 3.9 }, { "y", -1e12 } },
            "**✅ Clique realizado** em coordenadas (3, -2147483648)" },
        FormatCase { "click_failed_with_text_coordinates", "window_click", { { "x", "5" }, { "y", 7 } },
            "**❌ Falha ao clicar** em (0, 7)" },
        FormatCase { "active_window", "get_active_window", { { "title", "Editor" } }, "**📸 Janela ativa:** Editor" },
        FormatCase { "no_active_window", "get_active_window", { { "active", true }, { "title", "" } },
            "**Nenhuma janela ativa detectada**" },
        FormatCase { "last_window_without_title", "get_last_active_window", { { "active", false } },
            "**Janela:** {\"active\":false}" },
        FormatCase { "focused_element", "window_get_focused_element", { { "focused_element", "OK" } },
            "**🎯 Elemento:**\n```\nOK\n```" },
        FormatCase { "focused_element_key_wins_over_result", "window_find_and_click",
            { { "focused_element", 1 }, { "result", "ignored" } }, "**Nenhum elemento encontrado**" },
        FormatCase { "find_and_click_result", "window_find_and_click", { { "result", "Clicked" } },
            "**🎯 Elemento:**\n```\nClicked\n```" },
        FormatCase { "special_folder_string_path", "get_special_folder", { { "path", "/home/ana/Music" } },
            "**📁 Folder:** {\"path\":\"/home/ana/Music\"}" },
        FormatCase { "user_folders_plain_map", "get_user_folders", { { "home", "/h" }, { "desktop", "/h/D" } },
            "**📁 Folder:** {\"desktop\":\"/h/D\",\"home\":\"/h\"}" },
        FormatCase { "folders_object", "get_user_folders", { { "folders", { { "b", "/b" }, { "a", 1 } } } },
            "**📁 User folders:**\n\n- **a:** ``\n- **b:** `/b`\n" },
        FormatCase { "screenshot_full", "capture_screenshot",
            { { "height", 1080 }, { "width", 1920 }, { "window_title", "Editor" }, { "offset_x", 0 }, { "offset_y", 0 },
                { "message", "" }, { "screenshot", "data:image/png;base64,AAAA" } },
            "**🖼️ Screenshot capturada**\n\n- **Janela:** Editor\n- **Dimensões:** 1920x1080\n\n\n"
            "[Image: data:image/png;base64,AAAA]" },
        FormatCase { "screenshot_offset_info_no_image", "capture_screenshot",
            { { "width", 10 }, { "height", 5 }, { "offset_x", -4 }, { "message", "scaled" }, { "screenshot", "AAAA" } },
            "**🖼️ Screenshot capturada**\n\n- **Janela:** Unknown\n- **Dimensões:** 10x5\n- **Offset:** (-4, 0)\n"
            "- **Info:** scaled\n" },
        FormatCase { "shell_no_output", "shell_powershell", { { "exit_code", 0 }, { "stderr", "" }, { "stdout", "" } },
            "**💻 Saída do comando (exit code: 0):**\n\n_Sem saída_" },
        FormatCase { "shell_missing_exit_code", "shell_cmd", { { "stdout", "hi" } },
            "**💻 Saída do comando (exit code: -1):**\n\n```\nhi\n```" },
        FormatCase { "shell_stdout_1600_bytes", "shell_powershell", { { "exit_code", 0 }, { "stdout", STDOUT_1600 } },
            "**💻 Saída do comando (exit code: 0):**\n\n```\n" + repeat("a", 1500) + "\n```\n_... resultado truncado_" },
        FormatCase { "shell_cut_never_splits_a_character", "shell_bash", { { "exit_code", 2 }, { "stdout", STDOUT_SPLIT } },
            "**💻 Saída do comando (exit code: 2):**\n\n```\n" + repeat("a", 1499) + "\n```\n_... resultado truncado_" },
        FormatCase { "shell_stderr_501_bytes", "shell_powershell",
            { { "exit_code", 1 }, { "stdout", "out" }, { "stderr", STDERR_501 } },
            "**💻 Saída do comando (exit code: 1):**\n\n```\nout\n```\n**Erros:**\n```\n" + repeat("e", 500)
                + "\n```\n_... resultado truncado_" },
        FormatCase { "processes_none", "process_list", { { "processes", "\n\n" } }, "**📋 Nenhum processo encontrado**" },
        FormatCase { "processes_12_lines_with_a_short_one", "process_list",
            { { "processes", "1 init 0.1 MB\r\n2 short\n" + numbered_lines(10, " p x") } },
            "**📋 12 processos**\n\n| PID | Nome | CPU/Mem |\n|------|------|----------|\n| 1 | init | 0.1 MB |\n"
            "| 1 | p | x |\n| 2 | p | x |\n| 3 | p | x |\n| 4 | p | x |\n| 5 | p | x |\n| 6 | p | x |\n"
            "| 7 | p | x |\n| 8 | p | x |\n\n_... e mais 2 processos_" },
        FormatCase { "processes_split_at_unicode_white_space", "process_list",
            { { "processes", "  7\u00a0bash\u3000 1%  2%" } },
            "**📋 1 processos**\n\n| PID | Nome | CPU/Mem |\n|------|------|----------|\n| 7 | bash | 1% 2% |\n" },
        FormatCase { "search_none", "search_files", { { "files", json::array() } }, "**🔍 Nenhum resultado encontrado**" },
        FormatCase { "search_files_not_an_array", "search_files", { { "files", "x" } },
            "**🔍 Nenhum resultado encontrado**" },
        FormatCase { "search_11_hits", "search_files", hits(11),
            "**🔍 11 arquivos encontrados**\n\n" + hit_rows(10) + "\n_... e mais 1 resultados_" },
        FormatCase { "directory_empty", "list_directory", { { "entries", json::array() } }, "**📂 Diretório vazio**" },
        FormatCase { "directory_folders_first_then_cut_at_30", "list_directory", directory_of(5, 35),
            "**📂 40 itens** (5 pastas, 35 arquivos)\n\n| Nome | Tipo |\n|------|------|\n" + directory_rows(5, 25)
                + "\n_... e mais 10 itens_" },
        FormatCase { "window_content", "window_read_content",
            { { "window_title", "Dialog" }, { "elements_read", 17 },
                { "content", "ControlType.Button [OK]\n   \nplain [x]\n" + numbered_lines(14) } },
            "**📋 Elementos da janela:** Dialog\n\n_Total de 17 elementos encontrados:_\n\nButton **[OK]**\nplain [x]\n"
                + numbered_lines(12) + "\n_... e mais 2 elementos_" },
        FormatCase { "no_layout_pretty_prints", "get_emails", { { "a", 1 } },
            "**Resultado:**\n```json\n{\n  \"a\": 1\n}\n```" },
        FormatCase { "fallback_orders_keys_and_writes_empty_values", "render_chart",
            { { "z", json::array() }, { "b", json::object() } },
            "**Resultado:**\n```json\n{\n  \"b\": {},\n  \"z\": []\n}\n```" },
        FormatCase { "tool_names_compare_exactly", "Read_File", { { "content", "x" } },
            "**Resultado:**\n```json\n{\n  \"content\": \"x\"\n}\n```" },
        FormatCase { "json_blocks_replace_invalid_utf8", "get_emails", { { "name", std::string("a\xff") } },
            "**Resultado:**\n```json\n{\n  \"name\": \"a\xEF\xBF\xBD\"\n}\n```" }),
    [](auto const& info) { return std::string(info.param.name); });

}
}

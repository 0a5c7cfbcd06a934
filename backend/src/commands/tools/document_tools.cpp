/*
 * Reads PDF, Word and Excel files through one shared routine. The public tools differ only in the
 * extractor and the emoji they pass to read_document, which checks the path, extracts the text and
 * builds the answer.
 */
#include "commands/tools/document_tools.h"

#include "commands/tools/path_guard.h"
#include "commands/tools/tool_arguments.h"
#include "documents/docx_text.h"
#include "documents/pdf_text.h"
#include "documents/xlsx_markdown.h"
#include "platform/utf8.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace kesmor::tools {
namespace {

using Extract = Result<std::string> (*)(std::filesystem::path const&, std::size_t max_characters);

Result<nlohmann::json> read_document(nlohmann::json const& args, Extract extract, std::string_view emoji)
{
    auto given = text_arg(args, "path");
    if (!given)
        return Error { "Missing path" };
    auto path = KESMOR_TRY(guard_tool_path(*given));
    // The name shown comes from the path as the caller wrote it, while extraction uses the path
    // the guard answered. A path such as "/tmp/" has no last component and gets the default name.
    auto name = file_name_text(*given);
    if (name.empty())
        name = DEFAULT_DOCUMENT_NAME;
    auto content = KESMOR_TRY(extract(path, documents::MAX_DOCUMENT_CHARACTERS));
    // Must be built before content and name are moved into the answer. The count is taken after
    // extraction, so it describes the text as returned, cut or not.
    auto display = fmt::format("{} `{}` ({} caracteres)", emoji, name, utf8::length(content));
    return nlohmann::json {
        { "_content", std::move(content) },
        { "_display", std::move(display) },
        { "_filename", std::move(name) },
    };
}

}

std::string file_name_text(std::string_view path)
{
    return utf8::replace_invalid(std::filesystem::path(path).filename().native());
}

Result<nlohmann::json> read_pdf(nlohmann::json const& args, NativeToolContext&)
{
    return read_document(args, documents::extract_pdf_markdown, "📄");
}

Result<nlohmann::json> read_docx(nlohmann::json const& args, NativeToolContext&)
{
    return read_document(args, documents::extract_docx_text, "📝");
}

Result<nlohmann::json> read_xlsx(nlohmann::json const& args, NativeToolContext&)
{
    return read_document(args, documents::extract_xlsx_markdown, "📊");
}

}

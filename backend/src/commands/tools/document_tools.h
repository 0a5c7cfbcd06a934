#pragma once

#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace kesmor::tools {

struct NativeToolContext;

// The bodies of read_pdf, read_docx and read_xlsx. Each reads "path"
// ("Missing path"), passes it through guard_tool_path and extracts the text
// of the file the guard answers. On success it answers the object
// {"_content": the text (cut, with a note, where it passes
// MAX_DOCUMENT_CHARACTERS), "_display": "{emoji} `{file name}` ({n}
// caracteres)", "_filename": the file name}, n counting characters; the
// extraction's error text otherwise.
Result<nlohmann::json> read_pdf(nlohmann::json const& args, NativeToolContext& context);
Result<nlohmann::json> read_docx(nlohmann::json const& args, NativeToolContext& context);
Result<nlohmann::json> read_xlsx(nlohmann::json const& args, NativeToolContext& context);

// The last component of a path as text, invalid UTF-8 replaced; empty when
// the path has none.
std::string file_name_text(std::string_view path);

// The file name of a path without one.
inline constexpr std::string_view DEFAULT_DOCUMENT_NAME = "documento";

}

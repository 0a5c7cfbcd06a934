#pragma once

#include <string>
#include <string_view>

namespace kesmor::platform {

// The readable text of an HTML document, as libxml2's HTML parser reads it
// (leniently, loading nothing): scripts, styles and the head left out, runs of
// blanks made one, a line break at each block and each <br>, no more than one
// empty line in a row. Any thread.
std::string html_to_text(std::string_view html);

}

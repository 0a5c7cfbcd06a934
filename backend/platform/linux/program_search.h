#pragma once

#include "platform/result.h"

#include <string>
#include <string_view>

namespace kesmor::platform {

// What the C library searches when PATH is unset.
std::string default_search_path();

// The file a program name stands for: the name as it stands when it holds a
// "/", otherwise the first executable regular file of that name in an
// absolute entry of search_path (a PATH value; empty and relative entries are
// skipped, so the current folder is never searched). Fails with the system's
// text: "No such file or directory", or "Permission denied" when the name was
// found only where it may not be run, as the shell says.
Result<std::string> find_program(std::string const& name, std::string_view search_path);

}

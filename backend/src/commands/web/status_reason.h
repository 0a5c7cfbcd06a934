#pragma once

#include <string_view>

namespace kesmor::web {

// The standard reason phrase of an HTTP status ("Too Many Requests" for 429),
// or "" for a code without one. HTTP/2 answers carry no phrase of their own.
std::string_view status_reason(long status);

}

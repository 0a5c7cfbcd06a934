#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kesmor::identity {

// The first limit characters of the text that are letters or digits in the
// Unicode sense (the Alphabetic property, or the categories Nd, Nl and No), in
// order; every other character, and any ill-formed UTF-8, is skipped.
std::string keep_alphanumeric(std::string_view text, std::size_t limit);

// The short user name of an identity: up to 8 letters and digits of the
// machine name's part before its first ".", then the first 4 characters of
// the id (all of it when shorter), with no separator.
std::string make_user_name(std::string_view machine_name, std::string_view id);

}

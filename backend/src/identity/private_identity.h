#pragma once

#include "platform/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace kesmor::identity {

// The identity record as identity.json stores it, in the order of its keys.
struct PrivateIdentity {
    std::string id;
    std::optional<std::string> username;
    std::string public_key;
    // The seed; older files name the key "private_key".
    std::optional<std::string> signing_key;
    std::string machine_name;
    std::string created_at;
};

// Reads one record: a JSON object, or an array of the six values in field
// order, and nothing after it but white space. Unknown keys are ignored; a
// null username or signing_key is absent. The error names the fault and
// where it is ("missing field `created_at` at line 6 column 1").
Result<PrivateIdentity> deserialize_private_identity(std::string_view text);

// The stored form: one key per line, indented by two spaces, in field order,
// no line break after the closing brace. Absent fields are written as null.
// Throws nlohmann::json's type_error for text that is not valid UTF-8.
std::string serialize_private_identity(PrivateIdentity const& record);

}

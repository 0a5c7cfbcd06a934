#pragma once

#include <span>
#include <string>

namespace kesmor::stt {

// JSON text of a sample array and of a level: each number in the shortest
// form that reads back as the same 32-bit float (0.1f is "0.1"), a value that
// is not finite as null.
std::string chunk_json(std::span<float const> samples);
std::string level_json(float level);

// The root mean square of the samples, in 32-bit float, in one pass.
float rms_level(std::span<float const> samples);

}

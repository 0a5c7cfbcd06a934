/*
 * Turns samples into JSON text by writing numbers straight into a buffer sized for the worst case,
 * and computes their loudness.
 */
#include "stt/chunk_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kesmor::stt {
namespace {

// The longest shortest form of a float ("-1.17549435e-38") fits with room.
constexpr std::size_t NUMBER_ROOM = 24;

char* write_number(char* at, float value)
{
    // JSON has no NaN or infinity. Four characters are copied, without the terminator.
    if (!std::isfinite(value)) {
        constexpr char NULL_TEXT[] = "null";
        return std::copy_n(NULL_TEXT, 4, at);
    }
    return std::to_chars(at, at + NUMBER_ROOM, value).ptr;
}

}

std::string chunk_json(std::span<float const> samples)
{
    std::string text;
    // Two brackets, plus a number and a comma per sample: 3 samples get 2 + 3 * 25 = 77
    // characters, cut afterwards to what was written.
    text.resize(2 + samples.size() * (NUMBER_ROOM + 1));
    char* at = text.data();
    *at++ = '[';
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (i)
            *at++ = ',';
        at = write_number(at, samples[i]);
    }
    *at++ = ']';
    text.resize(static_cast<std::size_t>(at - text.data()));
    return text;
}

std::string level_json(float level)
{
    char buffer[NUMBER_ROOM];
    return std::string(buffer, write_number(buffer, level));
}

float rms_level(std::span<float const> samples)
{
    // Without this, 0 / 0 would give NaN.
    if (samples.empty())
        return 0.0f;
    float sum = 0.0f;
    for (float s : samples)
        sum += s * s;
    return std::sqrt(sum / static_cast<float>(samples.size()));
}

}

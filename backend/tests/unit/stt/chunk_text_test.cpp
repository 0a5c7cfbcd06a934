/*
 * Checks the text form of audio chunks and levels, and the mixing of two sample lanes into one
 * signal. Table cases pin exact output, while a run of random bit patterns shows that finite
 * floats survive the trip through text bit for bit. The mixer cases push blocks in order into a
 * fresh two-lane mixer and compare all it has put out with the expected samples.
 */
#include "stt/chunk_text.h"
#include "stt/mixer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string_view>
#include <vector>

namespace kesmor::stt {
namespace {

struct TextCase {
    std::string_view name;
    std::vector<float> samples;
    std::string_view text;
};

class ChunkTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ChunkTextTest, WritesTheShortestFormThatReadsBack)
{
    EXPECT_EQ(chunk_json(GetParam().samples), GetParam().text);
}

// Negative zero keeps its sign, and NaN and the infinities become null because JSON has no number
// for them. 32767/32768 is 0.999969482421875, but seven digits are enough to read the same float
// back.
INSTANTIATE_TEST_SUITE_P(Cases, ChunkTextTest,
    ::testing::Values(TextCase { "empty", {}, "[]" },
        TextCase { "a tenth", { 0.1f }, "[0.1]" },
        TextCase { "full scale", { -1.0f, 1.0f, 0.0f, -0.0f }, "[-1,1,0,-0]" },
        TextCase { "denormal", { std::numeric_limits<float>::denorm_min() }, "[1e-45]" },
        TextCase { "not finite", { std::nanf(""), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 0.5f },
            "[null,null,null,0.5]" },
        TextCase { "pcm step", { 32767.0f / 32768.0f }, "[0.9999695]" }),
    [](auto const& info) {
        std::string name(info.param.name);
        // GoogleTest accepts only letters, digits and underscores in these names.
        std::ranges::replace(name, ' ', '_');
        return name;
    });

TEST(ChunkText, RandomSamplesReadBackExactlyAndAsJson)
{
    // The fixed seed repeats the same samples on each run. Drawing whole 32-bit words rather than
    // numbers from a range also reaches tiny and huge exponents.
    std::mt19937 random(7);
    std::uniform_int_distribution<std::uint32_t> bits;
    std::vector<float> samples;
    while (samples.size() < 100'000) {
        auto word = bits(random);
        float value;
        std::memcpy(&value, &word, sizeof value);
        if (std::isfinite(value))
            samples.push_back(value);
    }
    auto text = chunk_json(samples);
    ASSERT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded());

    std::string_view rest(text);
    rest.remove_prefix(1);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        float read = 0;
        auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), read);
        ASSERT_EQ(error, std::errc {}) << i;
        // Bytes are compared because == would take -0 for 0.
        ASSERT_EQ(std::memcmp(&read, &samples[i], sizeof read), 0) << i << ": " << samples[i];
        // The extra one skips the comma, or the closing bracket after the last number, so nothing
        // may be left at the end.
        rest.remove_prefix(static_cast<std::size_t>(end - rest.data()) + 1);
    }
    EXPECT_TRUE(rest.empty());
}

TEST(ChunkText, LevelIsTheRootMeanSquare)
{
    // Each square is 0.25, so the mean is 0.25 and its root 0.5, while the plain mean would be 0.
    std::vector<float> samples { 0.5f, -0.5f, 0.5f, -0.5f };
    EXPECT_EQ(level_json(rms_level(samples)), "0.5");
    EXPECT_EQ(level_json(rms_level({})), "0");
    EXPECT_EQ(level_json(std::nanf("")), "null");
}

struct MixCase {
    std::string_view name;
    // Blocks pushed in order: lane, samples.
    std::vector<std::pair<std::size_t, std::vector<float>>> pushes;
    std::vector<float> out;
};

class MixerTest : public ::testing::TestWithParam<MixCase> {};

TEST_P(MixerTest, SumsAlignedSamplesAndClamps)
{
    Mixer mixer(2);
    // Gathers the output of all pushes, so a case fixes the joined signal, not which push released
    // it.
    std::vector<float> out;
    for (auto const& [lane, samples] : GetParam().pushes)
        mixer.push(lane, samples, out);
    EXPECT_EQ(out, GetParam().out);
}

std::vector<float> filled(std::size_t n, float value) { return std::vector<float>(n, value); }

std::vector<float> joined(std::vector<float> a, std::vector<float> const& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A sample waits until the other lane has one for the same place: 0.125 left in lane 0 later meets
// 0.125 and gives 0.25, while the 1.0 behind it stays queued. The limit is exclusive, so 3200
// samples wait and the 3201st releases them all.
INSTANTIATE_TEST_SUITE_P(Cases, MixerTest,
    ::testing::Values(MixCase { "one lane waits for the other", { { 0, { 0.1f, 0.2f } } }, {} },
        MixCase { "aligned samples are summed", { { 0, { 0.25f, 0.5f, 0.125f } }, { 1, { 0.25f, -0.5f } } }, { 0.5f, 0.0f } },
        MixCase { "the rest waits for its partner",
            { { 0, { 0.25f, 0.5f, 0.125f } }, { 1, { 0.25f, -0.5f } }, { 1, { 0.125f, 1.0f } } }, { 0.5f, 0.0f, 0.25f } },
        MixCase { "sums are clamped", { { 0, { 0.75f, -0.75f } }, { 1, { 0.75f, -0.75f } } }, { 1.0f, -1.0f } },
        MixCase { "3200 beside an empty lane still wait", { { 1, filled(3200, 0.1f) } }, {} },
        MixCase { "a lane over 3200 beside an empty one passes alone", { { 1, filled(3200, 0.1f) }, { 1, { 0.2f } } },
            joined(filled(3200, 0.1f), { 0.2f }) },
        MixCase { "after a solo the lanes align again",
            { { 0, filled(3201, 0.5f) }, { 1, { 0.25f } }, { 0, { 0.25f } } }, joined(filled(3201, 0.5f), { 0.5f }) }),
    [](auto const& info) {
        std::string name(info.param.name);
        std::ranges::replace(name, ' ', '_');
        return name;
    });

}
}

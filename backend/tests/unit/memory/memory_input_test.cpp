/*
 * Checks how the JSON for a new memory is read, either as an object with named fields or as an
 * array with the fields in a fixed order. Rejected inputs are compared by their exact message, and
 * accepted ones field by field. Most checks start from text, while one hands over an already
 * parsed value to reach the inner reader directly. Absent optional fields stay absent here;
 * filling in defaults is left to the code that stores the memory.
 */
#include "memory/memory_input.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kesmor::memory {
namespace {

    struct InputCase {
        char const* name;
        std::string text;
        std::string error; // empty: accepted
        friend void PrintTo(InputCase const& c, std::ostream* out) { *out << c.name; }
    };

    class MemoryInputRejected : public ::testing::TestWithParam<InputCase> { };

    // The message is compared whole, so its wording and the way it prints the wrong value are part
    // of the contract.
    TEST_P(MemoryInputRejected, WithTheReadersMessage)
    {
        auto read = parse_memory_input(GetParam().text);
        // Must stop the test on failure, because the next line reads the error, which an accepted
        // input does not have.
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().message, GetParam().error);
    }

    // When both required fields are missing, memory_type is the one named. A repeated field is an
    // error even if it is optional and its second value is null. The integer limits are tested one
    // step outside: 2147483648 is one above the 32-bit maximum and -2147483649 one below the
    // minimum. A number written as 7e0 counts as floating point although its value is whole. The
    // array form needs exactly six elements, so trailing optional fields must be given as null,
    // not left out.
    INSTANTIATE_TEST_SUITE_P(Cases, MemoryInputRejected,
        ::testing::Values(InputCase { "missing_content", R"({"memory_type": "fact"})", "missing field `content`" },
            InputCase { "missing_both", R"({"summary": "s"})", "missing field `memory_type`" },
            InputCase { "null_required", R"({"memory_type": null, "content": "c"})",
                "invalid type: null, expected a string for field `memory_type`" },
            InputCase { "duplicate_field", R"({"memory_type": "fact", "content": "a", "content": "b"})",
                "duplicate field `content`" },
            InputCase { "duplicate_optional_field", R"({"memory_type": "f", "content": "c", "tags": [], "tags": null})",
                "duplicate field `tags`" },
            InputCase { "number_for_text", R"({"memory_type": "fact", "content": 5})",
                "invalid type: integer `5`, expected a string for field `content`" },
            InputCase { "text_for_importance", R"({"memory_type": "f", "content": "c", "importance": "9"})",
                "invalid type: string \"9\", expected a 32-bit integer for field `importance`" },
            InputCase { "fractional_importance", R"({"memory_type": "f", "content": "c", "importance": 7.5})",
                "invalid type: floating point `7.5`, expected a 32-bit integer for field `importance`" },
            InputCase { "exponent_importance", R"({"memory_type": "f", "content": "c", "importance": 7e0})",
                "invalid type: floating point `7.0`, expected a 32-bit integer for field `importance`" },
            InputCase { "importance_beyond_32_bits",
                R"({"memory_type": "f", "content": "c", "importance": 2147483648})",
                "invalid value: integer `2147483648`, expected a 32-bit integer for field `importance`" },
            InputCase { "importance_below_32_bits",
                R"({"memory_type": "f", "content": "c", "importance": -2147483649})",
                "invalid value: integer `-2147483649`, expected a 32-bit integer for field `importance`" },
            InputCase { "tags_not_a_list", R"({"memory_type": "f", "content": "c", "tags": "work"})",
                "invalid type: string \"work\", expected an array of strings for field `tags`" },
            InputCase { "tag_not_text", R"({"memory_type": "f", "content": "c", "tags": ["a", 3]})",
                "invalid type: integer `3`, expected a string for field `tags`" },
            InputCase { "short_array", R"(["fact", "c", null, 5, []])",
                "invalid length 5, expected struct MemoryInput with 6 elements" },
            InputCase { "long_array", R"(["fact", "c", null, 5, [], null, null])",
                "invalid length 7, expected struct MemoryInput with 6 elements" },
            InputCase { "array_null_required", R"(["fact", null, null, null, null, null])",
                "invalid type: null, expected a string for field `content`" },
            InputCase { "array_wrong_type", R"(["fact", "c", null, true, null, null])",
                "invalid type: boolean `true`, expected a 32-bit integer for field `importance`" },
            InputCase { "neither_form", R"("fact")", "invalid type: string \"fact\", expected struct MemoryInput" },
            InputCase { "null_record", "null", "invalid type: null, expected struct MemoryInput" },
            InputCase { "not_json", R"({"memory_type": )", "the memory is not valid JSON" }),
        [](auto const& info) { return std::string(info.param.name); });

    // Unknown fields are ignored, and so is a repeated key inside one of them: "extra" holds "a"
    // twice without an error, since only the known fields are checked for duplicates.
    // "importance_note" must not be taken for importance.
    TEST(MemoryInput, ObjectFormFillsEveryField)
    {
        auto read = parse_memory_input(R"({"memory_type": "preference", "content": "Prefere café", "summary": "café",
        "importance": -3, "tags": ["bebida", "manhã"], "source_session_id": "s1", "extra": {"a": 1, "a": 2},
        "importance_note": 1})");
        ASSERT_TRUE(read.ok()) << read.error().message;
        auto const& input = read.value();
        EXPECT_EQ(input.memory_type, "preference");
        EXPECT_EQ(input.content, "Prefere café");
        EXPECT_EQ(input.summary, "café");
        // Negative importance is accepted; the only range enforced is that of a 32-bit integer.
        EXPECT_EQ(input.importance, -3);
        EXPECT_EQ(input.tags, (std::vector<std::string> { "bebida", "manhã" }));
        EXPECT_EQ(input.source_session_id, "s1");
    }

    // Null and absence mean the same for the four optional fields. The array form has no way to
    // leave a field out, so it can only use null.
    TEST(MemoryInput, OptionalFieldsMayBeAbsentOrNullInBothForms)
    {
        for (auto const* text : { R"({"memory_type": "fact", "content": "c"})",
                 R"({"memory_type": "fact", "content": "c", "summary": null, "importance": null, "tags": null,
                 "source_session_id": null})",
                 R"(["fact", "c", null, null, null, null])" }) {
            auto read = parse_memory_input(text);
            // The input is printed with the message because the three texts share one loop and the
            // failure would not show which one was read.
            ASSERT_TRUE(read.ok()) << text << ": " << read.error().message;
            EXPECT_EQ(read->memory_type, "fact");
            EXPECT_EQ(read->content, "c");
            EXPECT_EQ(read->summary, std::nullopt);
            // No default appears at this point, so later code can still tell a missing importance
            // from one given as 0.
            EXPECT_EQ(read->importance, std::nullopt);
            EXPECT_EQ(read->tags, std::nullopt);
            EXPECT_EQ(read->source_session_id, std::nullopt);
        }
    }

    // The order is memory_type, content, summary, importance, tags, source_session_id. This goes
    // through read_memory_input with a parsed value; the duplicate checks need the text instead,
    // because a parsed object keeps a single value for each key.
    TEST(MemoryInput, ArrayFormTakesFieldsInOrder)
    {
        auto read = read_memory_input(nlohmann::json::parse(R"(["knowledge", "c", "s", 0, ["t"], "s2"])"));
        ASSERT_TRUE(read.ok()) << read.error().message;
        EXPECT_EQ(read->memory_type, "knowledge");
        EXPECT_EQ(read->summary, "s");
        // A given 0 must stay a value and not be treated as absent.
        EXPECT_EQ(read->importance, 0);
        EXPECT_EQ(read->tags, std::vector<std::string> { "t" });
        EXPECT_EQ(read->source_session_id, "s2");
    }

}
}

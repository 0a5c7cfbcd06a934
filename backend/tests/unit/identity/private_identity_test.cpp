/*
 * Tests the reader and writer of the stored identity record on text alone, without any files. One
 * test writes a record and reads it back; two tables then hold texts that must be accepted, with
 * the optional fields expected from them, and texts that must be refused, with the exact error.
 * The record may be an object or an array of six values, and most errors can be traced to a
 * character in the input by their line and column.
 */
#include "identity/private_identity.h"

#include <gtest/gtest.h>

namespace kesmor::identity {
namespace {

TEST(PrivateIdentity, WhatIsWrittenReadsBack)
{
    PrivateIdentity record {
        .id = "7710515acc7f7933",
        .username = "DESKTOP77710",
        .public_key = "fed90af9b6f918740126f5064906e78b",
        .signing_key = std::nullopt,
        .machine_name = "DESKTOP-7QK2M1",
        .created_at = "2024-03-01T10:20:30.123+00:00",
    };
    auto read = deserialize_private_identity(serialize_private_identity(record));
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(read.value().id, record.id);
    EXPECT_EQ(read.value().username, record.username);
    EXPECT_EQ(read.value().public_key, record.public_key);
    EXPECT_EQ(read.value().signing_key, record.signing_key);
    EXPECT_EQ(read.value().machine_name, record.machine_name);
    EXPECT_EQ(read.value().created_at, record.created_at);
}

// Holds just what differs between rows. The required fields have the same values in all of them,
// so the test compares those with constants.
struct AcceptedCase {
    char const* name;
    std::string text;
    // Empty when the text has no such key or gives it as null; the reader treats both alike.
    std::optional<std::string> username;
    std::optional<std::string> signing_key;
    friend void PrintTo(AcceptedCase const& c, std::ostream* out) { *out << c.name; }
};

class Accepted : public ::testing::TestWithParam<AcceptedCase> { };

TEST_P(Accepted, ReadsTheRecord)
{
    auto const& c = GetParam();
    auto read = deserialize_private_identity(c.text);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(read.value().id, "abc123");
    EXPECT_EQ(read.value().public_key, "pk");
    EXPECT_EQ(read.value().machine_name, "host");
    EXPECT_EQ(read.value().created_at, "t");
    EXPECT_EQ(read.value().username, c.username);
    EXPECT_EQ(read.value().signing_key, c.signing_key);
}

// Keys may come in any order, and private_key is taken as signing_key. The "id" and "public_key"
// nested inside "extra" must not be mistaken for the record's own fields. In the array form
// position decides the meaning: id, username, public_key, signing_key, machine_name, created_at,
// with null allowed for the two optional ones. White space may follow the record, while other text
// may not, as the rejected table shows.
INSTANTIATE_TEST_SUITE_P(Cases, Accepted,
    ::testing::Values(
        AcceptedCase { "only_required", R"({"id":"abc123","public_key":"pk","machine_name":"host","created_at":"t"})",
            std::nullopt, std::nullopt },
        AcceptedCase { "nulls_are_absent",
            R"({"id":"abc123","username":null,"public_key":"pk","signing_key":null,"machine_name":"host","created_at":"t"})",
            std::nullopt, std::nullopt },
        AcceptedCase { "private_key_fills_signing_key",
            R"({"created_at":"t","machine_name":"host","private_key":"seed","public_key":"pk","id":"abc123"})",
            std::nullopt, "seed" },
        AcceptedCase { "unknown_keys_skipped_with_their_values",
            R"({"id":"abc123","extra":{"id":5,"list":[1,{"public_key":[]}]},"public_key":"pk","machine_name":"host",
                "created_at":"t","more":[null]})",
            std::nullopt, std::nullopt },
        AcceptedCase { "array_of_six", R"(["abc123","me","pk","seed","host","t"])", "me", "seed" },
        AcceptedCase { "array_with_nulls", R"(["abc123",null,"pk",null,"host","t"])", std::nullopt, std::nullopt },
        AcceptedCase { "white_space_after",
            "{\"id\":\"abc123\",\"public_key\":\"pk\",\"machine_name\":\"host\",\"created_at\":\"t\"}\n\t ",
            std::nullopt, std::nullopt }),
    [](auto const& info) { return std::string(info.param.name); });

struct RejectedCase {
    char const* name;
    std::string text;
    // The complete message, without the "Failed to parse identity: " that get_agent_identity puts
    // before it.
    std::string error;
    friend void PrintTo(RejectedCase const& c, std::ostream* out) { *out << c.name; }
};

class IdentityFileRejected : public ::testing::TestWithParam<RejectedCase> { };

TEST_P(IdentityFileRejected, NamesTheFaultAndWhereItIs)
{
    auto const& c = GetParam();
    auto read = deserialize_private_identity(c.text);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message, c.error);
}

// A fault met while reading is reported before missing fields are looked for, so many rows can be
// short. A duplicate is placed at the closing quote of the second key: column 32 for private_key,
// which counts as signing_key given twice. A null counts as given, so a second username is refused
// too. A missing field is placed at the closing brace, column 58 for the id. The short array fails
// at its bracket, column 20, the long one at the end of its seventh element, column 28.
INSTANTIATE_TEST_SUITE_P(Cases, IdentityFileRejected,
    ::testing::Values(
        RejectedCase { "empty", "",
            "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected "
            "'[', '{', or a literal" },
        RejectedCase { "missing_created_at",
            "{\n  \"id\": \"abc123\",\n  \"public_key\": \"pk\",\n  \"machine_name\": \"host\"\n}",
            "missing field `created_at` at line 5 column 1" },
        RejectedCase { "missing_id", R"({"public_key":"pk","machine_name":"host","created_at":"t"})",
            "missing field `id` at line 1 column 58" },
        RejectedCase { "duplicate_field", "{\"id\":\"a\",\n\"id\":\"b\"}", "duplicate field `id` at line 2 column 4" },
        RejectedCase { "private_key_after_signing_key", R"({"signing_key":"a","private_key":"b"})",
            "duplicate field `signing_key` at line 1 column 32" },
        RejectedCase {
            "null_twice", R"({"username":null,"username":"x"})", "duplicate field `username` at line 1 column 27" },
        RejectedCase {
            "number_for_text", R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 8" },
        RejectedCase {
            "null_for_required", R"({"id":null})", "invalid type: null, expected a string at line 1 column 10" },
        RejectedCase {
            "object_for_text", R"({"machine_name":{}})", "invalid type: map, expected a string at line 1 column 17" },
        RejectedCase { "not_a_record", R"("abc")",
            "invalid type: string \"abc\", expected struct PrivateIdentity at line 1 column 5" },
        RejectedCase { "short_array", R"(["abc123","me","pk"])",
            "invalid length 3, expected struct PrivateIdentity with 6 elements at line 1 column 20" },
        RejectedCase { "long_array", R"(["a","b","c","d","e","f","g"])",
            "invalid length 7, expected struct PrivateIdentity with 6 elements at line 1 column 28" },
        RejectedCase { "trailing_text", R"({"id":"abc123","public_key":"pk","machine_name":"host","created_at":"t"} x)",
            "parse error at line 1, column 74: syntax error while parsing value - invalid literal; last read: "
            "'\"t\"} x'; "
            "expected end of input" },
        RejectedCase { "cut_off", R"({"id":"abc)",
            "parse error at line 1, column 11: syntax error while parsing value - invalid string: missing closing "
            "quote; last read: '\"abc'" }),
    [](auto const& info) { return std::string(info.param.name); });

}
}

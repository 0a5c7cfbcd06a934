/*
 * Runs the memory commands against a real SQLite store and checks both the JSON they return and
 * the rows and full-text index they leave behind. Tests create memories through the add command,
 * then use direct SQL to set timestamps, damage rows or provoke failures that the commands
 * themselves could not produce. The later groups check that a failing command changes nothing and
 * that a poisoned lock blocks further work. The fixture's database and command state are shared by
 * the helpers within a test, so the order of calls matters: a search, for example, changes the
 * access counts that the next one reports.
 */
#include "memory/memory_commands.h"

#include "../history/store_fixture.h"
#include "history/record_values.h"

#include <gmock/gmock.h>

#include <functional>

namespace kesmor::memory {
namespace {

    using kesmor::testing::error_of;
    using kesmor::testing::value_of;
    using nlohmann::json;

    // Adds shortcuts to the store fixture. The two add overloads go through the real command, so
    // rows and index entries are made together, while set and indexed talk to the database
    // directly.
    class Memories : public kesmor::testing::StoreTest {
    protected:
        json add(MemoryInput input) { return value_of(add_memory({ std::move(input) }, m_memories)); }

        std::string add(std::string const& content, std::int32_t importance, std::string const& type = "fact")
        {
            return add({ .memory_type = type, .content = content, .importance = importance })
                .at("id")
                .get<std::string>();
        }

        // Pastes the assignments into the statement as they are, so text values need their own SQL
        // quotes. It bypasses the checks of the commands, which is how the tests plant values of
        // the wrong type.
        void set(std::string const& id, std::string const& assignments)
        {
            exec("UPDATE memories SET " + assignments + " WHERE id = '" + id + "'");
        }

        static std::vector<std::string> contents(json const& memories)
        {
            std::vector<std::string> out;
            for (auto const& memory : memories)
                out.push_back(memory.at("content").get<std::string>());
            return out;
        }

        // Contents found by the full-text index for a word.
        std::vector<std::string> indexed(std::string const& word)
        {
            // The index is joined to its memory by rowid, so an index entry whose row is gone
            // finds nothing, and neither does a row that was not indexed.
            return column("SELECT m.content FROM memories_fts f JOIN memories m ON m.rowid = f.rowid "
                          "WHERE memories_fts MATCH '"
                + word + "' ORDER BY m.content");
        }
    };

    TEST_F(Memories, AddWithOnlyTypeAndContentTakesTheDefaults)
    {
        // Taken before the call, so that it is a lower bound for the creation time whatever the
        // clock does to the exact second.
        auto before = history::unix_now();
        auto memory = add({ .memory_type = "fact", .content = "Mora em Lisboa" });
        auto id = memory.at("id").get<std::string>();
        // A UUID in text form has 36 characters, and the one at index 14 is the version digit,
        // here 4 for a random UUID.
        EXPECT_EQ(id.size(), 36u);
        EXPECT_EQ(id[14], '4');
        EXPECT_GE(memory.at("created_at").get<std::int64_t>(), before);
        // The id and creation time are copied from the result since they differ on each run.
        // Comparing the dumped text is stricter than comparing the values, because json equality
        // treats 5 and 5.0 as the same number.
        EXPECT_EQ(memory.dump(),
            json({ { "id", id }, { "memory_type", "fact" }, { "content", "Mora em Lisboa" }, { "summary", nullptr },
                     { "importance", 5 }, { "access_count", 0 }, { "last_accessed", nullptr },
                     { "created_at", memory["created_at"] }, { "source_session_id", nullptr },
                     { "tags", json::array() } })
                .dump());
        // Absent tags are stored as an empty JSON list, not as NULL, which the readers reject.
        EXPECT_EQ(scalar("SELECT tags FROM memories"), "[]");
        EXPECT_EQ(value_of(get_all_memories({ 10 }, m_memories)), json::array({ memory }));
        EXPECT_EQ(indexed("Lisboa"), std::vector<std::string> { "Mora em Lisboa" });
    }

    TEST_F(Memories, AddKeepsEveryGivenField)
    {
        auto memory = add({ .memory_type = "preference",
            .content = "Gosta de café",
            .summary = "café",
            .importance = 0,
            .tags = std::vector<std::string> { "bebida", "di\"a" },
            .source_session_id = "s1" });
        EXPECT_EQ(memory["summary"], "café");
        EXPECT_EQ(memory["importance"], 0); // only an absent importance becomes 5
        EXPECT_EQ(memory["tags"], json::array({ "bebida", "di\"a" }));
        EXPECT_EQ(memory["source_session_id"], "s1");
        // The column holds the tags as compact JSON text, so the quote inside a tag is escaped
        // there.
        EXPECT_EQ(scalar("SELECT tags FROM memories"), R"(["bebida","di\"a"])");
        EXPECT_EQ(value_of(get_all_memories({ 1 }, m_memories)).at(0), memory);
    }

    TEST_F(Memories, SearchCountsAccessesAndReturnsThePreviousCounts)
    {
        auto low = add("low", 1);
        auto high = add("high", 9);
        auto before = history::unix_now();

        // An empty query matches every memory. The result shows each row as it was before this
        // search, while the table already holds the new count and access time.
        auto first = value_of(search_memories({ "", 10 }, m_memories));
        EXPECT_EQ(contents(first), (std::vector<std::string> { "high", "low" }));
        for (auto const& memory : first) {
            EXPECT_EQ(memory["access_count"], 0);
            EXPECT_EQ(memory["last_accessed"], nullptr);
        }
        EXPECT_EQ(
            column("SELECT access_count FROM memories ORDER BY content"), (std::vector<std::string> { "1", "1" }));
        EXPECT_GE(std::stoll(scalar("SELECT min(last_accessed) FROM memories")), before);

        // With a limit of 1 only "high" is returned, and only its count rises to 2. "low" keeps 1,
        // so a match that the limit cuts off does not count as accessed.
        auto second = value_of(search_memories({ "", 1 }, m_memories));
        ASSERT_EQ(second.size(), 1u);
        EXPECT_EQ(second[0]["id"], high);
        EXPECT_EQ(second[0]["access_count"], 1);
        EXPECT_EQ(
            column("SELECT access_count FROM memories ORDER BY content"), (std::vector<std::string> { "2", "1" }));

        // Equal importance: the latest accessed first, never accessed last.
        set(low, "importance = 9, last_accessed = 5");
        set(high, "last_accessed = 4");
        // Importance 9 equals that of the other two, and no search has touched this row yet, so
        // its access time is still NULL and it sorts last.
        add("new", 9);
        EXPECT_EQ(contents(value_of(search_memories({ "", 100 }, m_memories))),
            (std::vector<std::string> { "low", "high", "new" }));
    }

    struct MemorySearchCase {
        char const* name;
        std::string query;
        std::vector<std::string> found; // by content, in stored order (equal importance)
        friend void PrintTo(MemorySearchCase const& c, std::ostream* out) { *out << c.name; }
    };

    // Combines the fixture's helpers with a parameter, which needs WithParamInterface because the
    // base is already a test fixture.
    class MemorySearch : public Memories, public ::testing::WithParamInterface<MemorySearchCase> { };

    // Each case searches the same six rows. The near misses matter: with LIKE wildcards left
    // active, "10%" would also find "10 reais", and "e_c" would also find "snakeXcase".
    TEST_P(MemorySearch, MatchesContentOrSummaryLiterally)
    {
        add({ .memory_type = "fact", .content = "Desconto de 10% na loja" });
        add({ .memory_type = "fact", .content = "Desconto de 10 reais" });
        add({ .memory_type = "fact", .content = "Usa nomes snake_case" });
        add({ .memory_type = "fact", .content = "Usa nomes snakeXcase" });
        // The capital É is in a summary and the small é in a content, so the result tells which
        // field matched and whether the accented letter was folded. "éVORA" finds only the second
        // row, since just the ASCII letters ignore case.
        add({ .memory_type = "fact", .content = "Cidade natal", .summary = "ÉVORA" });
        add({ .memory_type = "fact", .content = "Gosta de évora" });
        auto found = contents(value_of(search_memories({ GetParam().query, 10 }, m_memories)));
        // Makes the check independent of the search order, so the expected lists must be in byte
        // order: X sorts before the underscore, which puts "snakeXcase" first.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, GetParam().found);
    }

    INSTANTIATE_TEST_SUITE_P(Cases, MemorySearch,
        ::testing::Values(MemorySearchCase { "percent_is_literal", "10%", { "Desconto de 10% na loja" } },
            MemorySearchCase { "underscore_is_literal", "e_c", { "Usa nomes snake_case" } },
            MemorySearchCase { "ascii_ignores_case", "SNAKE", { "Usa nomes snakeXcase", "Usa nomes snake_case" } },
            MemorySearchCase { "summary_is_searched", "ÉVORA", { "Cidade natal" } },
            MemorySearchCase { "other_letters_keep_case", "évora", { "Gosta de évora" } },
            MemorySearchCase { "only_ascii_letters_fold", "éVORA", { "Gosta de évora" } }),
        [](auto const& info) { return std::string(info.param.name); });

    // The values are chosen so that importance, creation time and access time each give a
    // different order, and a listing that sorted by the wrong column would be caught.
    TEST_F(Memories, ListingsKeepTheirOrders)
    {
        auto a = add("a", 5);
        auto b = add("b", 8);
        auto c = add("c", 8, "preference");
        auto d = add("d", 7, "preference");
        auto e = add("e", 6);
        set(a, "created_at = 1, last_accessed = 30");
        set(b, "created_at = 2, last_accessed = 10");
        set(c, "created_at = 3");
        set(d, "created_at = 4, last_accessed = 20");
        set(e, "created_at = 5");

        // Importance comes first and the newer creation time breaks a tie: c and b both have 8,
        // and c was created at 3 against 2.
        EXPECT_EQ(contents(value_of(get_all_memories({ 100 }, m_memories))),
            (std::vector<std::string> { "c", "b", "d", "e", "a" }));
        EXPECT_EQ(contents(value_of(get_all_memories({ 2 }, m_memories))), (std::vector<std::string> { "c", "b" }));
        // Ordered by access time 30, 20, 10, then the two that were never accessed. Of those, c
        // comes before e although e was created later.
        EXPECT_EQ(contents(value_of(get_recent_memories({ 10 }, m_memories))),
            (std::vector<std::string> { "a", "d", "b", "c", "e" }));
        EXPECT_EQ(contents(value_of(get_memories_by_type({ "preference", 10 }, m_memories))),
            (std::vector<std::string> { "c", "d" }));
        // The type is matched exactly, including its case, and a type without memories gives an
        // empty list, not an error.
        EXPECT_EQ(value_of(get_memories_by_type({ "Preference", 10 }, m_memories)), json::array());
        // Here access time breaks the tie at importance 8, so b comes before the never accessed c,
        // the reverse of the full listing. The rows with 6 and 5 fall below the threshold of 7.
        EXPECT_EQ(
            contents(value_of(get_memory_data_context({}, m_memories))), (std::vector<std::string> { "b", "c", "d" }));
        EXPECT_EQ(contents(value_of(get_memory_data_context({ 1 }, m_memories))), std::vector<std::string> { "b" });
    }

    TEST_F(Memories, ContextHoldsAtMostTwentyImportantMemories)
    {
        // Cycles through importance 7, 8 and 9, so all 25 qualify and only the default limit of 20
        // can shorten the result.
        for (int i = 0; i < 25; ++i)
            add("important " + std::to_string(i), 7 + i % 3);
        add("six", 6);
        auto context = value_of(get_memory_data_context({}, m_memories));
        ASSERT_EQ(context.size(), 20u);
        for (auto const& memory : context)
            EXPECT_GE(memory["importance"].get<int>(), 7);
        // A larger limit lifts the cap but not the threshold: the 25 qualifying memories return,
        // without "six".
        EXPECT_EQ(value_of(get_memory_data_context({ 100 }, m_memories)).size(), 25u);
    }

    TEST_F(Memories, UpdateImportanceAndDelete)
    {
        auto id = add("Trabalha com Rust e Go", 5);
        auto other = add("Tem dois gatos", 5);
        // Importance is stored as given, with no clamping: 100 is accepted, and then -7 replaces
        // it.
        EXPECT_EQ(value_of(update_memory_importance({ id, 100 }, m_memories)), nullptr);
        EXPECT_EQ(value_of(update_memory_importance({ id, -7 }, m_memories)), nullptr);
        EXPECT_EQ(scalar("SELECT importance FROM memories WHERE id = '" + id + "'"), "-7");
        // An unknown id is a success that changes no row, for this command and for deletion below.
        EXPECT_EQ(value_of(update_memory_importance({ "no-such-memory", 9 }, m_memories)), nullptr);
        EXPECT_EQ(
            column("SELECT importance FROM memories ORDER BY importance"), (std::vector<std::string> { "-7", "5" }));

        EXPECT_EQ(value_of(delete_memory({ id }, m_memories)), nullptr);
        EXPECT_EQ(column("SELECT id FROM memories"), std::vector<std::string> { other });
        // The index entry has to go with its row, and the entry of the other memory has to stay.
        EXPECT_EQ(indexed("Rust"), std::vector<std::string> {});
        EXPECT_EQ(indexed("gatos"), std::vector<std::string> { "Tem dois gatos" });
        EXPECT_EQ(value_of(delete_memory({ "no-such-memory" }, m_memories)), nullptr);
        EXPECT_EQ(integrity(), "ok");
    }

    struct RowCase {
        char const* name;
        std::string assignments;
        std::string error; // empty: read, with no tags
        friend void PrintTo(RowCase const& c, std::ostream* out) { *out << c.name; }
    };

    // Each case damages one stored row and then lists it, since SQLite lets a column hold values
    // of another type.
    class StoredRow : public Memories, public ::testing::WithParamInterface<RowCase> { };

    // Tags that are text but not a list of strings are read as no tags, so a badly written list
    // does not hide the memory. NULL tags and wrong or too wide numbers fail the whole listing,
    // with a message naming the column. When tags and importance are both bad, tags is the one
    // reported.
    TEST_P(StoredRow, IsReadOrNamesTheBadColumn)
    {
        set(add("x", 5), GetParam().assignments);
        auto listed = get_all_memories({ 10 }, m_memories);
        if (GetParam().error.empty()) {
            ASSERT_TRUE(listed.ok()) << listed.error().message;
            EXPECT_EQ(listed.value().at(0).at("tags"), json::array());
        } else {
            EXPECT_EQ(error_of(listed), GetParam().error);
        }
    }

    INSTANTIATE_TEST_SUITE_P(Cases, StoredRow,
        ::testing::Values(RowCase { "tags_not_json", "tags = 'work, home'", "" },
            RowCase { "tags_not_strings", "tags = '[1, 2]'", "" }, RowCase { "tags_object", "tags = '{}'", "" },
            RowCase { "tags_null", "tags = NULL", "column 9 (tags) holds NULL, expected text" },
            RowCase { "tags_null_named_first", "tags = NULL, importance = 'high'",
                "column 9 (tags) holds NULL, expected text" },
            RowCase {
                "importance_text", "importance = 'high'", "column 4 (importance) holds text, expected an integer" },
            RowCase { "access_count_too_wide", "access_count = 4294967296",
                "column 5 (access_count) holds 4294967296, beyond the 32-bit range" },
            RowCase { "created_at_real", "created_at = 1.5",
                "column 7 (created_at) holds a real number, expected an integer" }),
        [](auto const& info) { return std::string(info.param.name); });

    // The sabotage is SQL that lets a command start but makes one of its steps fail. The command
    // receives the id of the first memory, and the error is the exact message expected from the
    // failing step.
    struct MemoryHalfWayCase {
        char const* name;
        std::string sabotage;
        std::function<Result<json>(MemoryState&, std::string const&)> command;
        std::string error;
        std::string restore = {}; // puts back what the sabotage moved
        friend void PrintTo(MemoryHalfWayCase const& c, std::ostream* out) { *out << c.name; }
    };

    class MemoryHalfWay : public Memories, public ::testing::WithParamInterface<MemoryHalfWayCase> { };

    // A command must act as a unit. The add case loses its index table, the delete case is refused
    // by a trigger, and the search case meets NULL tags in its second row after reading a good
    // first one. In each of them the memories must look the same as before.
    TEST_P(MemoryHalfWay, FailureLeavesNothingOfTheCommand)
    {
        auto id = add("Primeira memória", 9);
        add("Segunda memória", 3);
        exec(GetParam().sabotage);
        // Joining with NULL gives NULL in SQLite, so the nullable columns get a placeholder;
        // otherwise a row with NULL tags would lose all its other values from the comparison.
        auto snapshot = [&] {
            return column(
                "SELECT id || ',' || content || ',' || access_count || ',' || ifnull(last_accessed, '-') || ','"
                " || ifnull(tags, '-') FROM memories ORDER BY id");
        };
        auto before = snapshot();
        EXPECT_EQ(error_of(GetParam().command(m_memories, id)), GetParam().error);
        EXPECT_EQ(snapshot(), before);
        // The integrity check comes after the restore, so that it sees the index table under its
        // usual name.
        if (!GetParam().restore.empty())
            exec(GetParam().restore);
        EXPECT_EQ(integrity(), "ok");
    }

    INSTANTIATE_TEST_SUITE_P(Cases, MemoryHalfWay,
        ::testing::Values(
            MemoryHalfWayCase { "add_memory_index_insert", "ALTER TABLE memories_fts RENAME TO memories_fts_kept",
                [](MemoryState& state, std::string const&) {
                    return add_memory({ { .memory_type = "fact", .content = "lost" } }, state);
                },
                "no such table: memories_fts", "ALTER TABLE memories_fts_kept RENAME TO memories_fts" },
            MemoryHalfWayCase { "delete_memory_row_delete",
                "CREATE TRIGGER t BEFORE DELETE ON memories BEGIN SELECT RAISE(ABORT, 'refused'); END",
                [](MemoryState& state, std::string const& id) { return delete_memory({ id }, state); }, "refused" },
            MemoryHalfWayCase { "search_memories_bad_second_row",
                "UPDATE memories SET tags = NULL WHERE importance = 3",
                [](MemoryState& state, std::string const&) {
                    return search_memories({ "memória", 10 }, state);
                },
                "column 9 (tags) holds NULL, expected text" }),
        [](auto const& info) { return std::string(info.param.name); });

    TEST_F(Memories, PoisonedLockRefusesEveryCommand)
    {
        // An exception that escapes the callback still reaches the caller, but it also marks the
        // lock as poisoned, and that mark outlasts this call.
        EXPECT_THROW(m_database->locked([](db::Connection&) -> Result<void> { throw std::runtime_error("bug"); }),
            std::runtime_error);
        // Wrapped in functions so that each command runs inside the loop, after the poisoning. The
        // ids do not exist, which does not matter: the lock refuses before any row is looked up,
        // where deleting an unknown id would otherwise succeed.
        std::vector<std::function<Result<json>()>> commands {
            [&] { return add_memory({ { .memory_type = "fact", .content = "c" } }, m_memories); },
            [&] { return delete_memory({ "m" }, m_memories); },
            [&] {
                return search_memories({ "", 5 }, m_memories);
            },
            [&] { return get_all_memories({ 5 }, m_memories); },
            [&] { return get_recent_memories({ 5 }, m_memories); },
            [&] {
                return get_memories_by_type({ "fact", 5 }, m_memories);
            },
            [&] { return get_memory_data_context({}, m_memories); },
            [&] {
                return update_memory_importance({ "m", 1 }, m_memories);
            },
        };
        // Repeating the check shows that a refused command does not clear the poison for the next
        // one.
        for (std::size_t i = 0; i < commands.size(); ++i)
            EXPECT_EQ(error_of(commands[i]()), "poisoned lock: another task failed inside") << "command " << i;
    }

}
}

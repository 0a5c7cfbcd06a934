// Every command answers a size it can carry: through the application's own
// table, a document past the bound is cut with a note, a chart past its
// bounds and a history request outside its own are refused, and nothing is
// sent to the windows or stored for a refusal.
#include "bridge/command_dispatcher.h"

#include "bridge_test_support.h"
#include "commands/tools/native_tool_context.h"
#include "commands/tools/tool_result_cache.h"
#include "fake_user_folders.h"
#include "pdf_drawing.h"
#include "zip_writer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kesmor::bridge {
namespace {

    using json = nlohmann::json;
    using kesmor::testing::zip_text;

    // The end shared by the cut notes in the cases below; its bracket closes the one that each
    // case opens with "[Text cut after".
    std::string const CUT = ": the document holds more than 120000 characters]";

    // A line of width characters that names its number, in lower case so that
    // the PDF reader takes it for no heading.
    std::string numbered(std::size_t number, std::size_t width)
    {
        auto line = fmt::format("line {} ", number);
        line.resize(width, 'x');
        return line;
    }

    // The rows go in as they are, without escaping, so the caller must pass well-formed XML.
    std::string workbook_sheet(std::string_view rows)
    {
        return fmt::format("<worksheet><sheetData>{}</sheetData></worksheet>", rows);
    }

    // A workbook of the named sheets, each given as its sheetData rows.
    std::vector<kesmor::testing::ZipEntry> workbook(std::vector<std::pair<std::string, std::string>> const& sheets)
    {
        std::string names, relationships;
        std::vector<kesmor::testing::ZipEntry> entries;
        // Counting from one lets a single number tie the pieces together: for i = 1 the sheet's
        // r:id is r1, relationship r1 targets worksheets/sheet1.xml, and the entry is
        // xl/worksheets/sheet1.xml, because targets are relative to the xl folder.
        for (std::size_t i = 1; i <= sheets.size(); ++i) {
            names += fmt::format(R"(<sheet name="{}" r:id="r{}"/>)", sheets[i - 1].first, i);
            relationships += fmt::format(R"(<Relationship Id="r{}" Target="worksheets/sheet{}.xml"/>)", i, i);
            entries.push_back(
                zip_text(fmt::format("xl/worksheets/sheet{}.xml", i), workbook_sheet(sheets[i - 1].second)));
        }
        // These two parts list all the sheets, so they can be written only after the loop has
        // gathered every name and relationship.
        entries.push_back(
            zip_text("xl/workbook.xml", R"(<workbook xmlns:r="urn:r"><sheets>)" + names + "</sheets></workbook>"));
        entries.push_back(
            zip_text("xl/_rels/workbook.xml.rels", "<Relationships>" + relationships + "</Relationships>"));
        return entries;
    }

    std::string text_cell(std::uint32_t row, std::string_view text)
    {
        // An inlineStr cell carries its text itself, so the workbook needs no shared strings part.
        // The row number is used twice, for the row and for its cell in column A.
        return fmt::format(R"(<row r="{0}"><c r="A{0}" t="inlineStr"><is><t>{1}</t></is></c></row>)", row, text);
    }

    // The documents of the cases, written once: each is past the bound by a
    // little, in pieces whose size the expected cut follows from.
    class Documents {
    public:
        Documents()
        {
            // 14 pages of 95 lines of 100 characters: each page is 9,595
            // characters of text, so 12 pages and the heading fit.
            std::vector<std::vector<std::string>> pages(14);
            // Each page starts at a multiple of 100, so a line's number tells its page: the last
            // line of the twelfth page is 11 * 100 + 94 = 1194, which the PDF case expects before
            // its note. Twelve pages come to 12 * 9,595 = 115,140 characters; a thirteenth would
            // make 124,735.
            for (std::size_t page = 0; page < pages.size(); ++page)
                for (std::size_t line = 0; line < 95; ++line)
                    pages[page].push_back(numbered(page * 100 + line, 100));
            kesmor::testing::draw_pdf(path("long.pdf"), pages);

            // Paragraphs of 100 characters and a line break: 1,188 fit.
            std::string body;
            // With its line break a paragraph takes 101 characters, so 1,188 take 119,988 and one
            // more would make 120,089. Numbering starts at 0 while the note counts from one, so
            // the last paragraph kept is numbered(1187, 100), called paragraph 1188.
            for (std::size_t i = 0; i < 1300; ++i)
                body += "<w:p><w:r><w:t>" + numbered(i, 100) + "</w:t></w:r></w:p>";
            kesmor::testing::write_zip(path("long.docx"),
                { zip_text("word/document.xml",
                    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
                        + body + "</w:body></w:document>") });

            // The heading (16 characters), the table's head (17) and rows of 101
            // characters: rows 2 to 1188 of the sheet fit.
            std::string rows = text_cell(1, "head");
            // A row is answered as "| ", 96 characters, " |" and a line break, 101 in all. Rows 2
            // to 1188 are 1,187 rows, and 33 + 1,187 * 101 = 119,920; the next row would reach
            // 120,021.
            for (std::uint32_t row = 2; row <= 1300; ++row)
                rows += text_cell(row, numbered(row, 96));
            kesmor::testing::write_zip(path("long.xlsx"), workbook({ { "Data", rows } }));

            // Two cells in opposite corners make a tiny file span 1,048,576 rows by 16,384
            // columns, over 17 thousand million cells. The small sheet after it shows that one
            // sheet's error leaves the next one readable.
            kesmor::testing::write_zip(path("far.xlsx"),
                workbook({ { "Big",
                               R"(<row r="1"><c r="A1"><v>1</v></c></row>)"
                               R"(<row r="1048576"><c r="XFD1048576"><v>2</v></c></row>)" },
                    { "Small", R"(<row r="1"><c r="A1"><v>1</v></c></row>)" } }));
        }

        // Only joins the name to the folder and doesn't check that the file exists; the
        // constructor uses it to choose where to write, the test to find what to read.
        std::string path(std::string_view name) const { return (m_folder / std::string(name)).string(); }

    private:
        kesmor::testing::TempDir m_folder;
    };

    // A chart's points, each labelled with label_length characters.
    json points(std::size_t count, std::size_t label_length = 1)
    {
        // An explicit array keeps a count of zero an empty list; a default json value would stay
        // null.
        json list = json::array();
        for (std::size_t i = 0; i < count; ++i)
            list.push_back({ { "x", std::string(label_length, 'q') }, { "y", i } });
        return list;
    }

    // One request and what must come of it. A non-empty error selects the check for a refusal, an
    // empty one the check of the answer's ending and size; answer_end is not looked at for a
    // refusal.
    struct BoundCase {
        std::string_view name;
        std::string command;
        json args; // a "path" names a file of Documents
        // The rejection; when empty, the answer's text (a document's _content)
        // ends with answer_end.
        std::string error;
        std::string answer_end = {};
        // How many events the windows must have been sent; the default of none suits refusals and
        // documents alike.
        std::size_t emitted = 0;
    };

    // GoogleTest finds this by argument-dependent lookup and shows the case's name in its messages
    // instead of the raw bytes of the struct.
    void PrintTo(BoundCase const& c, std::ostream* out)
    {
        *out << c.name;
    }

    json tool(std::string_view name, json args)
    {
        // The tool's arguments travel as JSON text inside the JSON request, so the test has to
        // parse argsJson again before it can change a path in it.
        return { { "toolName", name }, { "argsJson", args.dump() } };
    }

    // Each case gets a fresh database, application state and dispatcher, while the documents,
    // which are costly to write and only read, are shared by the whole suite.
    class CommandBoundsTest : public ::testing::TestWithParam<BoundCase> {
    protected:
        static void SetUpTestSuite() { s_documents = new Documents(); }
        static void TearDownTestSuite()
        {
            delete s_documents;
            s_documents = nullptr;
        }

        CommandBoundsTest()
        {
            // FakeContext::context() sets only the tickets, the memory and the app. The tools must
            // be added before the dispatcher is made from the context. No table is passed, unlike
            // in the dispatcher's own tests.
            auto context = m_fake.context();
            context.tools = &m_tools;
            m_dispatcher.emplace(context);
        }

        static inline Documents* s_documents = nullptr;
        // The order of these members matters: the folders are made from m_fake's folder, the tools
        // from the folders and the cache, and the dispatcher comes last so that it is destroyed
        // first, before what its context points to.
        testing::FakeContext m_fake;
        platform::FakeUserFolders m_folders = platform::FakeUserFolders::under(m_fake.folder.path());
        tools::ToolResultCache m_cache;
        // Events from tools go to the same FakeContext::App::emit that records into emitted, so
        // one count covers a chart drawn by the command and one drawn by the tool.
        tools::NativeToolContext m_tools { .user_folders = m_folders,
            .cache = m_cache,
            .emit_event
            = [this](std::string_view event, json const& payload) { return m_fake.app.emit(event, payload); } };
        std::optional<CommandDispatcher> m_dispatcher;
    };

    TEST_P(CommandBoundsTest, AnswersWithinItsBound)
    {
        auto const& c = GetParam();
        auto args = c.args;
        // The cases name only a file, because the temporary folder isn't known until the suite is
        // set up. The full path is put in here, on a copy, since the parameter is const.
        if (c.command == "execute_native_tool") {
            auto tool_args = json::parse(args["argsJson"].get<std::string>());
            if (tool_args.contains("path"))
                tool_args["path"] = s_documents->path(tool_args["path"].get<std::string>());
            args["argsJson"] = tool_args.dump();
        }
        // If no answer comes in time, call returns the error "<no answer>" without a value, which
        // fails either branch below.
        auto answer = testing::call(*m_dispatcher, c.command, args.dump());

        if (!c.error.empty()) {
            // The message is evaluated only when the expectation fails, and then there is a value,
            // so the dereference never meets an empty optional.
            EXPECT_FALSE(answer.value) << answer.value->dump().substr(0, 200);
            EXPECT_EQ(answer.error, c.error);
        } else {
            // An assertion rather than an expectation, because the lines after it dereference the
            // value.
            ASSERT_TRUE(answer.value) << answer.error;
            // A document's answer is an object with its text in _content; other answers checked
            // here are the text itself.
            auto text = answer.value->is_object() ? answer.value->at("_content").get<std::string>()
                                                  : answer.value->get<std::string>();
            // Taking the smaller of the length and 300 keeps the subtraction from wrapping below
            // zero when the text is short.
            EXPECT_TRUE(text.ends_with(c.answer_end))
                << "..." << text.substr(text.size() - std::min<std::size_t>(text.size(), 300));
            // The bound and the note, no more.
            EXPECT_LE(text.size(), 120'000 + 200);
        }
        // Checked for every case, so a refusal that had already sent its chart would fail here
        // even with the right error text.
        EXPECT_EQ(m_fake.app.emitted.size(), c.emitted);
        // Counts the stored history directly in the database the commands use. No case logs an
        // event successfully, so the table must be empty after each one. The step is needed before
        // the column can be read.
        auto events = m_fake.database->locked([](db::Connection& connection) -> Result<std::int64_t> {
            auto statement = KESMOR_TRY(connection.prepare("SELECT count(*) FROM agent_events"));
            KESMOR_TRY(statement.step());
            return statement.column_int64(0);
        });
        ASSERT_TRUE(events.ok()) << events.error().message;
        EXPECT_EQ(events.value(), 0);
    }

    std::string repeated(std::string_view text, std::size_t times)
    {
        std::string out;
        for (std::size_t i = 0; i < times; ++i)
            out += text;
        return out;
    }

    // One character past the 200 that chart texts may have.
    std::string const LONG_TEXT(201, 'a');
    // Characters are counted, not bytes.
    std::string const LONG_ACCENTED = repeated("é", 201);

    // Refusals mostly sit one step past a bound: 201 characters against 200, 65 against 64, 1001
    // points against 1000, limits of 0 and 101 against 1 to 100. The event cases with an overlong
    // type or role also name a missing session, yet expect the length error, which fixes the order
    // of the checks. The last argument turns each name into a test name, so names must be unique
    // and hold only letters, digits and underscores.
    INSTANTIATE_TEST_SUITE_P(Cases, CommandBoundsTest,
        ::testing::Values(
            // Documents: cut after the last piece that fits, which the note names.
            BoundCase { "pdf_cut_after_a_page", "execute_native_tool", tool("read_pdf", { { "path", "long.pdf" } }), "",
                numbered(1194, 100) + "\n\n[Text cut after page 12 of 14" + CUT },
            BoundCase { "docx_cut_after_a_paragraph", "execute_native_tool",
                tool("read_docx", { { "path", "long.docx" } }), "",
                numbered(1187, 100) + "\n\n[Text cut after paragraph 1188" + CUT },
            BoundCase { "xlsx_cut_after_a_row", "execute_native_tool", tool("read_xlsx", { { "path", "long.xlsx" } }),
                "", "| " + numbered(1188, 96) + " |\n\n[Text cut after row 1188 of sheet \"Data\"" + CUT },
            BoundCase { "xlsx_sheet_too_large_answers_its_error", "execute_native_tool",
                tool("read_xlsx", { { "path", "far.xlsx" } }), "",
                "## Sheet: Big\n\nFailed to open XLSX: the sheet spans more than 10000000 cells or 268435456 bytes of "
                "text\n\n---\n## Sheet: Small\n\n| 1 |\n| --- |" },

            // Charts, through the command and the tool: refused, nothing sent.
            BoundCase { "chart_title_too_long", "render_chart",
                { { "chartType", "line" }, { "data", json::array() }, { "title", LONG_ACCENTED } },
                "Chart title is longer than 200 characters" },
            BoundCase { "chart_axis_label_too_long", "render_chart",
                { { "chartType", "line" }, { "data", json::array() }, { "title", "t" }, { "yLabel", LONG_TEXT } },
                "Chart y label is longer than 200 characters" },
            BoundCase { "chart_type_too_long", "execute_native_tool",
                tool("render_chart", { { "chart_type", LONG_TEXT } }), "Chart type is longer than 200 characters" },
            BoundCase { "chart_too_many_points", "execute_native_tool",
                tool("render_chart", { { "data", points(1001) } }),
                "Chart data holds 1001 points, more than the 1000 a chart draws" },
            BoundCase { "chart_point_label_too_long", "execute_native_tool",
                tool("render_chart",
                    { { "data", json::array({ { { "x", "a" }, { "y", 1 } }, { { "x", LONG_TEXT }, { "y", 2 } } }) } }),
                "The label of chart point 2 is longer than 200 characters" },
            BoundCase { "chart_data_not_a_list", "execute_native_tool",
                tool("render_chart", { { "data", { { "x", "a" } } } }), "Chart data must be a list of points" },
            BoundCase { "chart_at_its_bounds_is_drawn", "render_chart",
                { { "chartType", "bar" }, { "data", points(1000, 200) }, { "title", repeated("é", 200) },
                    { "xLabel", std::string(200, 'x') } },
                "", "\"success\": true\n}\n```", 1 },

            // History: refused, nothing stored.
            BoundCase { "event_of_a_missing_session", "log_event",
                { { "sessionId", "nobody" }, { "eventType", "message" }, { "role", "user" }, { "content", "hi" } },
                "Session not found: nobody" },
            BoundCase { "event_type_too_long", "log_event",
                { { "sessionId", "nobody" }, { "eventType", std::string(65, 't') }, { "content", "hi" } },
                "Event type is longer than 64 characters" },
            BoundCase { "event_role_too_long", "log_event",
                { { "sessionId", "nobody" }, { "eventType", "message" }, { "role", std::string(65, 'r') },
                    { "content", "hi" } },
                "Role is longer than 64 characters" },
            BoundCase { "rename_a_missing_session", "rename_session", { { "sessionId", "nobody" }, { "title", "t" } },
                "Session not found: nobody" },
            BoundCase { "delete_a_missing_session", "delete_session", { { "sessionId", "nobody" } },
                "Session not found: nobody" },
            BoundCase { "search_without_a_bound", "search_events", { { "query", "" }, { "limit", -1 } },
                "limit must be between 1 and 100: -1" },
            BoundCase { "search_of_nothing", "search_events", { { "query", "" }, { "limit", 0 } },
                "limit must be between 1 and 100: 0" },
            BoundCase { "summaries_past_the_largest", "get_tickets_data_summary", { { "limit", 101 } },
                "limit must be between 1 and 100: 101" },
            BoundCase { "memories_without_a_bound", "get_all_memories", { { "limit", -1 } },
                "limit must be between 1 and 100: -1" },
            BoundCase { "memory_search_past_the_largest", "search_memories", { { "query", "" }, { "limit", 1000 } },
                "limit must be between 1 and 100: 1000" }),
        [](auto const& info) { return std::string(info.param.name); });

}
}

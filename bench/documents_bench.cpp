// Document extraction against a bare pass of the same libraries over the same
// bytes: the workbook's and the document's parts inflated by libarchive and
// walked node by node by libxml2's reader. The document's pass builds nothing;
// the workbook's builds its table as the reader must: the shared strings
// kept, each cell's type and value read, numbers written back the shortest
// way, rows written as Markdown.
#include "commands/tools/document_tools.h"
#include "commands/tools/native_tool_context.h"
#include "commands/tools/native_tool_registry.h"
#include "commands/tools/tool_result_cache.h"
#include "documents/xml_reader.h"
#include "documents/zip_archive.h"

#include "bench_folder.h"
#include "zip_writer.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kesmor;
using bench::BenchFolder;
using bench::NoUserFolders;

fs::path const& bench_folder()
{
    static BenchFolder folder;
    return folder.path();
}

std::string column_name(int column)
{
    return std::string(1, static_cast<char>('A' + column));
}

// 100,000 rows of 10 cells: five numbers, five shared strings of a thousand.
fs::path const& workbook_100k()
{
    static fs::path path = [] {
        constexpr int ROWS = 100'000, COLUMNS = 10, STRINGS = 1000;
        std::string strings;
        for (int i = 0; i < STRINGS; ++i)
            strings += "<si><t>Cliente número " + std::to_string(i) + "</t></si>";
        std::string rows;
        for (int r = 1; r <= ROWS; ++r) {
            rows += "<row r=\"" + std::to_string(r) + "\">";
            for (int c = 0; c < COLUMNS; ++c) {
                auto ref = column_name(c) + std::to_string(r);
                if (c % 2 == 0)
                    rows += "<c r=\"" + ref + "\"><v>" + std::to_string(r * 10 + c) + ".25</v></c>";
                else
                    rows += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string((r + c) % STRINGS) + "</v></c>";
            }
            rows += "</row>";
        }
        auto file = bench_folder() / "book.xlsx";
        testing::write_zip(file,
            { testing::zip_text("xl/workbook.xml",
                  R"(<workbook xmlns:r="urn:r"><sheets><sheet name="Dados" sheetId="1" r:id="rId1"/></sheets></workbook>)"),
                testing::zip_text("xl/_rels/workbook.xml.rels",
                    R"(<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>)"),
                testing::zip_text("xl/sharedStrings.xml", "<sst>" + strings + "</sst>"),
                testing::zip_text("xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + rows + "</sheetData></worksheet>") });
        return file;
    }();
    return path;
}

// About 5 MB of body: paragraphs of three runs each.
fs::path const& document_5mb()
{
    static fs::path path = [] {
        std::string body;
        for (int p = 0; body.size() < 5'000'000; ++p)
            body += "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr><w:r><w:t xml:space=\"preserve\">Parágrafo "
                + std::to_string(p) + " com </w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>negrito</w:t></w:r><w:r><w:t"
                + " xml:space=\"preserve\"> e o resto do texto da linha.</w:t></w:r></w:p>";
        auto file = bench_folder() / "body.docx";
        testing::write_zip(file,
            { testing::zip_text("word/document.xml",
                R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" + body
                    + "</w:body></w:document>") });
        return file;
    }();
    return path;
}

void run_tool(benchmark::State& state, tools::NativeToolBody body, fs::path const& file)
{
    NoUserFolders folders;
    tools::ToolResultCache cache;
    tools::NativeToolContext context { folders, cache };
    nlohmann::json args { { "path", file.string() } };
    for (auto _ : state) {
        auto result = body(args, context);
        if (!result.ok()) {
            state.SkipWithError(result.error().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(result);
    }
}

// One iteration's pass: every entry inflated and parsed; kind(entry name) is
// asked once an entry, and visit(its answer, reader, node) sees each node.
// False (the benchmark skipped) when the file cannot be opened.
template<typename Kind, typename Visit>
bool parse_every_entry(benchmark::State& state, fs::path const& file, Kind kind, Visit visit)
{
    auto zip = documents::ZipArchive::open(file, { "", "", "", "" });
    if (!zip.ok()) {
        state.SkipWithError(zip.error().message.c_str());
        return false;
    }
    while (auto name = zip->next_entry().value()) {
        auto of_entry = kind(*name);
        auto reader
            = documents::XmlReader::create([&](char* buffer, std::size_t size) { return zip->read(buffer, size); });
        for (auto node = reader->next(); node.ok() && node.value() != documents::XmlReader::Node::End;
             node = reader->next())
            visit(of_entry, reader.value(), node.value());
    }
    return true;
}

// Every entry inflated and parsed, each node's name and text looked at.
void bare_pass(benchmark::State& state, fs::path const& file)
{
    for (auto _ : state) {
        std::size_t seen = 0;
        auto any = [](std::string const&) { return 0; };
        if (!parse_every_entry(state, file, any, [&](int, documents::XmlReader& reader, documents::XmlReader::Node) {
                seen += reader.name().size() + reader.value().size();
            }))
            return;
        benchmark::DoNotOptimize(seen);
    }
}

// The bare workbook pass: the shared strings collected, then every cell of
// the sheet read (its type attribute and value), shared strings looked up,
// numbers written back the shortest way, and each row written as a Markdown
// table row.
class BareSheet {
public:
    explicit BareSheet(std::vector<std::string> const& shared)
        : m_shared(shared)
    {
    }

    void visit(documents::XmlReader& reader, documents::XmlReader::Node node)
    {
        using Node = documents::XmlReader::Node;
        if (node == Node::Text && m_in_value) {
            m_value += reader.value();
            return;
        }
        if (node != Node::StartElement && node != Node::EndElement && node != Node::EmptyElement)
            return;
        auto name = reader.local_name();
        if (node == Node::EndElement) {
            if (name == "v")
                m_in_value = false;
            else if (name == "c")
                end_cell();
            else if (name == "row")
                table += " |\n";
            return;
        }
        if (name == "row") {
            table += "|";
        } else if (name == "c") {
            m_shared_cell = false;
            reader.for_each_attribute([&](std::string_view attribute, std::string_view value) {
                if (attribute == "t")
                    m_shared_cell = value == "s";
            });
            m_value.clear();
        } else if (name == "v") {
            m_in_value = node == Node::StartElement;
        }
    }

    std::string table;

private:
    void end_cell()
    {
        table += " ";
        if (m_shared_cell) {
            std::size_t index = 0;
            std::from_chars(m_value.data(), m_value.data() + m_value.size(), index);
            if (index < m_shared.size())
                table += m_shared[index];
        } else {
            double number = 0;
            std::from_chars(m_value.data(), m_value.data() + m_value.size(), number);
            char buffer[400];
            auto written = std::trunc(number) == number
                ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(number))
                : std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
            table.append(buffer, written.ptr);
        }
        table += " |";
    }

    std::vector<std::string> const& m_shared;
    std::string m_value;
    bool m_in_value = false;
    bool m_shared_cell = false;
};

void bare_workbook_pass(benchmark::State& state, fs::path const& file)
{
    using Node = documents::XmlReader::Node;
    enum class Part { SharedStrings, Sheet, Other };
    auto part_of = [](std::string const& name) {
        if (name == "xl/sharedStrings.xml")
            return Part::SharedStrings;
        return name.starts_with("xl/worksheets/") ? Part::Sheet : Part::Other;
    };
    for (auto _ : state) {
        std::vector<std::string> shared;
        BareSheet sheet(shared);
        auto visit = [&](Part part, documents::XmlReader& reader, Node node) {
            if (part == Part::Sheet)
                sheet.visit(reader, node);
            else if (part == Part::SharedStrings && node == Node::StartElement && reader.local_name() == "si")
                shared.emplace_back();
            else if (part == Part::SharedStrings && node == Node::Text && !shared.empty())
                shared.back() += reader.value();
            else
                benchmark::DoNotOptimize(reader.name().size() + reader.value().size());
        };
        if (!parse_every_entry(state, file, part_of, visit))
            return;
        benchmark::DoNotOptimize(sheet.table);
    }
}

// Target: at most 2 times the bare pass.
void BM_ReadXlsx100k(benchmark::State& state)
{
    run_tool(state, tools::read_xlsx, workbook_100k());
}
BENCHMARK(BM_ReadXlsx100k)->Unit(benchmark::kMillisecond);

void BM_ReadXlsx100k_Baseline(benchmark::State& state)
{
    bare_workbook_pass(state, workbook_100k());
}
BENCHMARK(BM_ReadXlsx100k_Baseline)->Unit(benchmark::kMillisecond);

// Target: at most 1.5 times the bare pass.
void BM_ReadDocx5MB(benchmark::State& state)
{
    run_tool(state, tools::read_docx, document_5mb());
}
BENCHMARK(BM_ReadDocx5MB)->Unit(benchmark::kMillisecond);

void BM_ReadDocx5MB_Baseline(benchmark::State& state)
{
    bare_pass(state, document_5mb());
}
BENCHMARK(BM_ReadDocx5MB_Baseline)->Unit(benchmark::kMillisecond);

}

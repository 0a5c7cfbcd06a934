// read_pdf of a 20,000-page PDF, beside poppler's own text extraction of the
// pages read_pdf needs to reach its bound: the document loaded from the file
// and those pages' text taken, with nothing built from it (the row's
// baseline_ms). Target: at most 2 times the bare extraction.
#include "commands/tools/document_tools.h"
#include "commands/tools/native_tool_context.h"
#include "commands/tools/tool_result_cache.h"

#include "bench_folder.h"
#include "turn_about.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <poppler-document.h>
#include <poppler-page.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kesmor;

constexpr int PAGES = 20'000;
constexpr int LINES_PER_PAGE = 40;

fs::path const& bench_folder()
{
    static bench::BenchFolder folder;
    return folder.path();
}

// A plain PDF of PAGES pages, each LINES_PER_PAGE lines of Helvetica text,
// written object by object with its cross-reference table: about 60 MB.
fs::path const& long_pdf()
{
    static fs::path path = [] {
        std::vector<std::string> objects;
        objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        objects.emplace_back(); // the page tree, once the pages are known
        std::string kids;
        for (int page = 1; page <= PAGES; ++page) {
            std::string text = "BT /F1 9 Tf 11 TL 40 800 Td";
            for (int line = 0; line < LINES_PER_PAGE; ++line)
                text += fmt::format(" (page {} line {} of the long report with plain words to extract) '", page, line);
            text += " ET";
            objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", text.size(), text));
            objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font "
                                          "<< /F1 1 0 R >> >> /Contents {} 0 R >>",
                objects.size()));
            kids += fmt::format("{} 0 R ", objects.size());
        }
        objects[1] = fmt::format("<< /Type /Pages /Count {} /Kids [{}] >>", PAGES, kids);
        objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");

        std::string pdf = "%PDF-1.4\n";
        std::vector<std::size_t> offsets;
        for (std::size_t i = 0; i < objects.size(); ++i) {
            offsets.push_back(pdf.size());
            pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
        }
        auto table = pdf.size();
        pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
        for (auto offset : offsets)
            pdf += fmt::format("{:010} 00000 n \n", offset);
        pdf += fmt::format(
            "trailer\n<< /Size {} /Root {} 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, objects.size(), table);
        auto file = bench_folder() / "long.pdf";
        std::ofstream(file, std::ios::binary) << pdf;
        return file;
    }();
    return path;
}

Result<nlohmann::json> read_long_pdf()
{
    bench::NoUserFolders folders;
    tools::ToolResultCache cache;
    tools::NativeToolContext context { folders, cache };
    return tools::read_pdf({ { "path", long_pdf().string() } }, context);
}

// The pages read_pdf extracts: those it kept, which its note names, and the
// one that would have passed the bound.
int pages_to_the_bound()
{
    static int pages = [] {
        auto answer = read_long_pdf();
        std::smatch found;
        std::string content = answer.ok() ? answer->at("_content").get<std::string>() : "";
        if (!std::regex_search(content, found, std::regex(R"(\[Text cut after page (\d+) of)")))
            return 0;
        return std::stoi(found[1]) + 1;
    }();
    return pages;
}

// read_pdf beside the bare extraction, turn about in the same iterations
// (turn_about.h). Each takes about a tenth of a second: timed as benchmarks of
// their own, one after the other, the machine's speed could change between
// them by more than the figure's own cost.
void BM_ReadPdf20kPages(benchmark::State& state)
{
    // The document is made, and read once, before the timing starts.
    int pages = pages_to_the_bound();
    if (pages == 0) {
        state.SkipWithError("read_pdf answered no cut");
        return;
    }
    std::string failure;
    bench::measure_turn_about(
        state,
        [&] {
            return bench::milliseconds_of([&] {
                auto answer = read_long_pdf();
                if (!answer.ok())
                    failure = answer.error().message;
                benchmark::DoNotOptimize(answer);
                return answer.ok();
            });
        },
        [&] {
            return bench::milliseconds_of([&] {
                std::unique_ptr<poppler::document> document(poppler::document::load_from_file(long_pdf().string()));
                if (!document) {
                    failure = "poppler cannot load the PDF";
                    return false;
                }
                std::size_t bytes = 0;
                for (int index = 0; index < pages; ++index)
                    if (std::unique_ptr<poppler::page> page(document->create_page(index)); page)
                        bytes += page->text().to_utf8().size();
                benchmark::DoNotOptimize(bytes);
                return true;
            });
        },
        "baseline_ms", failure);
    state.counters["pages"] = pages;
}
BENCHMARK(BM_ReadPdf20kPages)->Iterations(12)->UseManualTime()->Unit(benchmark::kMillisecond);

}

// Build step: packs the web tier's build folder into the program.
//
//   pack_assets WEB_BUILD_DIR OUTPUT_CPP OUTPUT_BLOB QUALITY
//
// Every file is compressed with Brotli and appended to OUTPUT_BLOB, which the
// generated source embeds as read-only data with the assembler's .incbin (no
// giant array for the compiler to chew). The source holds the entry table
// sorted by key, the media types chosen here from each file's signature or
// extension, the hash sources of every script ("'sha256-...'") and those of
// each page's inline scripts, for the content security policy.

#include "source_writer.h"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <vector>

using namespace kesmor::tools;
namespace fs = std::filesystem;

namespace {

// Opens in binary mode so that no line ending is translated: the sizes and the script hashes must
// cover the exact bytes of the file.
std::string read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream bytes;
    // For an empty file this sets the stream's fail bit, but str() still gives an empty string,
    // which is the right result.
    bytes << in.rdbuf();
    return bytes.str();
}

// Compresses in one call into a buffer of the largest possible size, then cuts it to what was
// used.
std::string compress(std::string const& bytes, int quality)
{
    size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
    // Brotli gives 0 when it cannot state a bound for the input size. The buffer then gets the
    // input's size and some room; should that be too small, the call below fails and throws.
    if (size == 0)
        size = bytes.size() + 1024;
    std::string out(size, '\0');
    // The variable size goes in as the buffer's capacity and comes back as the number of bytes
    // written, which the resize relies on.
    if (!BrotliEncoderCompress(quality, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, bytes.size(),
            reinterpret_cast<uint8_t const*>(bytes.data()), &size, reinterpret_cast<uint8_t*>(out.data())))
        throw std::runtime_error("Brotli compression failed");
    out.resize(size);
    return out;
}

// "'sha256-<Base64 of the digest>'".
std::string hash_source(std::string_view bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(), digest);
    // A digest of 32 bytes encodes to 44 characters and a terminating null, 45 bytes in all, so 64
    // suffice. The returned length leaves out the null.
    unsigned char encoded[64] = {};
    int length = EVP_EncodeBlock(encoded, digest, sizeof digest);
    return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), length) + "'";
}

// The signature wins over the name, so a PNG saved as photo.jpg is still image/png. The table is
// consulted only when neither signature matches.
std::string media_type(std::string const& key, std::string const& bytes)
{
    // The length is given because the signature starts with a null byte, at which a plain literal
    // would end and so match every file.
    if (bytes.starts_with(std::string_view("\0asm", 4)))
        return "application/wasm";
    if (bytes.starts_with("\x89PNG\r\n\x1a\n"))
        return "image/png";
    static std::map<std::string, std::string> const BY_EXTENSION = {
        { ".js", "text/javascript" },
        { ".mjs", "text/javascript" },
        { ".css", "text/css" },
        { ".html", "text/html" },
        { ".svg", "image/svg+xml" },
        { ".json", "application/json" },
        { ".map", "application/json" },
        { ".wasm", "application/wasm" },
        { ".png", "image/png" },
        { ".jpg", "image/jpeg" },
        { ".jpeg", "image/jpeg" },
        { ".webp", "image/webp" },
        { ".gif", "image/gif" },
        { ".ico", "image/x-icon" },
        { ".woff2", "font/woff2" },
        { ".woff", "font/woff" },
        { ".ttf", "font/ttf" },
        { ".txt", "text/plain" },
    };
    auto extension = fs::path(key).extension().string();
    // Lower-cases the extension because the table's keys are in lower case: "/fonts/A.WOFF2" finds
    // font/woff2. The unsigned parameter keeps bytes above 127 from reaching std::tolower as
    // negative numbers.
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    auto found = BY_EXTENSION.find(extension);
    // A name without an extension, or with an unlisted one, gets the general binary type.
    return found == BY_EXTENSION.end() ? "application/octet-stream" : found->second;
}

// The text of every <script> element without a src attribute.
std::vector<std::string_view> inline_scripts(std::string_view html)
{
    // The views point into html, so the caller must keep that text alive while it uses them.
    std::vector<std::string_view> scripts;
    size_t at = 0;
    while ((at = html.find("<script", at)) != std::string_view::npos) {
        // A tag or an element that is never closed ends the search, and the scripts found so far
        // are returned.
        size_t tag_end = html.find('>', at);
        if (tag_end == std::string_view::npos)
            break;
        auto tag = html.substr(at, tag_end - at);
        size_t close = html.find("</script>", tag_end);
        if (close == std::string_view::npos)
            break;
        // The leading space keeps an attribute such as data-src= from counting as src. The text is
        // taken with its white space, since the hash must cover it exactly: in
        // "<script>a()</script>" tag_end is 7 and close is 11, so 3 characters from position 8 are
        // kept.
        if (tag.find(" src=") == std::string_view::npos)
            scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        // Going on from the closing tag skips any "<script" inside the script's own text. The
        // closing tag itself does not match, because of its slash.
        at = close;
    }
    return scripts;
}

// One row of the generated entry table. The offset and stored_size locate the compressed bytes in
// the blob, and size is the length before compression.
struct Packed {
    std::string key;
    std::uint64_t offset;
    std::uint64_t stored_size;
    std::uint64_t size;
    std::string media_type;
};

// Packs everything in memory first, then writes the blob and after it the source that embeds it. A
// file that cannot be read or compressed thus stops the run before either output is touched.
void pack(fs::path const& root, fs::path const& output_cpp, fs::path const& output_blob, int quality)
{
    if (!fs::is_directory(root))
        throw std::runtime_error("the web build folder does not exist: " + root.string() + " (run make web)");
    if (!fs::exists(root / "index.html"))
        throw std::runtime_error("the web build has no index.html: " + root.string());

    // The directory iteration has no fixed order, and the blob follows it. Each entry carries its
    // own offset, so sorting the entries later does not disturb the lookup.
    std::vector<fs::path> files;
    for (auto const& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files.push_back(entry.path());

    std::vector<Packed> entries;
    std::vector<std::string> script_hashes;
    std::map<std::string, std::vector<std::string>> page_hashes;
    std::string blob;
    for (auto const& file : files) {
        // The key is the path below the root with forward slashes on every platform, such as
        // "/assets/app.js".
        std::string key = "/" + fs::relative(file, root).generic_string();
        std::string bytes = read_file(file);
        std::string stored = compress(bytes, quality);
        // The offset is the blob's size before the append on the next line, so the order of the
        // two matters: if the first file takes 300 bytes, the second starts at 300.
        entries.push_back({ key, blob.size(), stored.size(), bytes.size(), media_type(key, bytes) });
        blob += stored;
        // Both kinds of hash are taken from the original bytes, not the compressed ones, because a
        // browser hashes the script it runs.
        if (key.ends_with(".js"))
            script_hashes.push_back(hash_source(bytes));
        if (key.ends_with(".html"))
            for (auto script : inline_scripts(bytes))
                page_hashes[key].push_back(hash_source(script));
    }
    std::sort(entries.begin(), entries.end(), [](auto const& a, auto const& b) { return a.key < b.key; });
    // Sorting makes this part of the text independent of the directory order, as the map does for
    // the pages.
    std::sort(script_hashes.begin(), script_hashes.end());

    write_file(output_blob, blob);

    // An absolute path frees the .incbin line from the folder in which the assembler runs.
    std::string blob_path = fs::absolute(output_blob).string();
    // The path is put unescaped inside an assembler string that itself sits in a C++ literal. A
    // quote, backslash or line break would end or change one of the two.
    if (blob_path.find_first_of("\"\\\n") != std::string::npos)
        throw std::runtime_error("the build folder's path cannot be embedded: " + blob_path);

    SourceWriter out;
    out.line("// Generated from the web tier's build folder when the program is built.");
    out.line("#include \"app_context.h\"");
    out.line("");
    out.line("#include <array>");
    out.line("#include <cstdint>");
    out.line("#include <string_view>");
    out.line("");
    out.line("// The compressed bytes, " + std::to_string(blob.size()) + " of them, in the read-only data.");
    // The doubled backslash leaves \n as text in the generated source, where it separates the
    // assembler's lines. The closing .previous returns to the section that was active before.
    out.line("asm(\".section .rodata\\n\"");
    out.line("    \".balign 16\\n\"");
    out.line("    \"kesmor_packaged_assets_blob:\\n\"");
    out.line("    \".incbin \\\"" + blob_path + "\\\"\\n\"");
    out.line("    \".byte 0\\n\"");  // keeps the symbol valid for an empty blob
    out.line("    \".previous\\n\");");
    // C linkage keeps the name unmangled, so that it matches the assembler label.
    out.line("extern \"C\" std::uint8_t const kesmor_packaged_assets_blob[];");
    out.line("");
    out.line("namespace kesmor::config {");
    out.line("namespace {");
    out.line("");
    out.line("using namespace std::string_view_literals;");
    out.line("");
    // The outer braces belong to std::array and the inner ones to the array it holds. The count
    // comes from the same vector as the rows.
    out.line("constexpr std::array<host::AssetEntry, " + std::to_string(entries.size()) + "> ENTRIES = { {");
    for (auto const& e : entries)
        out.line("    { " + literal(e.key) + "sv, " + std::to_string(e.offset) + "u, " + std::to_string(e.stored_size)
            + "u, " + std::to_string(e.size) + "u, " + literal(e.media_type) + "sv },");
    out.line("} };");
    out.line("");
    out.line("constexpr std::array<std::string_view, " + std::to_string(script_hashes.size()) + "> SCRIPT_HASHES = { {");
    for (auto const& hash : script_hashes)
        out.line("    " + literal(hash) + "sv,");
    out.line("} };");
    out.line("");
    // Numbers the arrays PAGE_0, PAGE_1 and so on. The counter is reset before the second loop,
    // which walks the same map in the same order, so each key meets its own array.
    int page = 0;
    for (auto const& [key, hashes] : page_hashes) {
        out.line("constexpr std::array<std::string_view, " + std::to_string(hashes.size()) + "> PAGE_"
            + std::to_string(page++) + " = { {");
        for (auto const& hash : hashes)
            out.line("    " + literal(hash) + "sv,");
        out.line("} };");
    }
    out.line("");
    out.line("std::array<host::PageHashes, " + std::to_string(page_hashes.size()) + "> const PAGES = { {");
    page = 0;
    for (auto const& [key, hashes] : page_hashes)
        out.line("    { " + literal(key) + "sv, PAGE_" + std::to_string(page++) + " },");
    out.line("} };");
    out.line("");
    out.line("}");
    out.line("");
    out.line("host::AssetTable const& packaged_assets()");
    out.line("{");
    out.line("    static host::AssetTable const TABLE {");
    // The size leaves out the extra byte that the assembler text adds after the blob.
    out.line("        { kesmor_packaged_assets_blob, " + std::to_string(blob.size()) + "u },");
    out.line("        ENTRIES,");
    out.line("        SCRIPT_HASHES,");
    out.line("        PAGES,");
    out.line("    };");
    out.line("    return TABLE;");
    out.line("}");
    out.line("");
    out.line("}");
    // The blob may change while the source keeps its text (same sizes, other
    // bytes); the build recompiles the source whenever the blob changes.
    out.write_if_changed(output_cpp);
    std::cout << "packed " << entries.size() << " web assets: " << blob.size() << " stored bytes\n";
}

}

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::cerr << "usage: pack_assets WEB_BUILD_DIR OUTPUT_CPP OUTPUT_BLOB QUALITY\n";
        return 2;
    }
    try {
        // A quality that is not a number makes std::stoi throw, and the handler below reports it
        // with exit code 1.
        pack(argv[1], argv[2], argv[3], std::stoi(argv[4]));
    } catch (std::exception const& error) {
        std::cerr << "pack_assets: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

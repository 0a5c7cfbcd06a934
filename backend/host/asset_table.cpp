/*
 * Looks up packaged assets, unpacks them and maps request paths to their keys. A request path goes
 * through resolve_asset_key, which decodes it and tries several keys; find then gives the entry
 * and read decompresses its bytes out of the blob. Keys start with a slash, as "/index.html" does.
 */
#include "host/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>

namespace kesmor::host {
namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Zero is a valid digit, so -1 marks a character that is not one.
    return -1;
}

// The length of the valid UTF-8 sequence at the start of text, or 0.
size_t utf8_sequence(std::string_view text)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    auto continuation = [&](size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
    // Reads the first byte unchecked, so text must not be empty.
    unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    // Leads 0xC0 and 0xC1 could only start overlong forms, so the range begins at 0xC2.
    if (lead >= 0xC2 && lead <= 0xDF)
        return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(1) || !continuation(2))
            return 0;
        if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) > 0x9F))
            return 0;  // overlong, or a surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3))
            return 0;
        // After 0xF0 a smaller second byte would be overlong; after 0xF4 a larger one would pass
        // U+10FFFF.
        if ((lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) > 0x8F))
            return 0;
        return 4;
    }
    return 0;
}

}

AssetEntry const* AssetTable::find(std::string_view key) const
{
    // A binary search, so entries must be sorted by key in byte order.
    auto at = std::lower_bound(entries.begin(), entries.end(), key, [](AssetEntry const& e, std::string_view k) { return e.key < k; });
    if (at == entries.end() || at->key != key)
        return nullptr;
    return &*at;
}

std::vector<std::string_view> AssetTable::page_script_sources(std::string_view page_key) const
{
    // The hashes shared by all pages come first; a page without an entry of its own gets just
    // these.
    std::vector<std::string_view> sources(script_hashes.begin(), script_hashes.end());
    for (auto const& page : page_hashes)
        if (page.key == page_key)
            sources.insert(sources.end(), page.sources.begin(), page.sources.end());
    return sources;
}

Result<std::string> AssetTable::read(AssetEntry const& entry) const
{
    if (entry.offset + entry.stored_size > blob.size())
        return Error { "the packaged asset " + std::string(entry.key) + " lies outside the table" };
    std::string out(entry.size, '\0');
    // Holds the room available on the way in and the length produced on the way out. A shorter
    // result than the entry promises is refused below.
    size_t decoded = entry.size;
    auto result = BrotliDecoderDecompress(entry.stored_size, blob.data() + entry.offset, &decoded,
        reinterpret_cast<uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size)
        return Error { "the packaged asset " + std::string(entry.key) + " cannot be decompressed" };
    return out;
}

std::string percent_decode_path(std::string_view path)
{
    std::string bytes;
    bytes.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        // Both digits must be present: "%41" gives 4 * 16 + 1 = 65, an "A", while a trailing "%4"
        // is kept as written.
        if (path[i] == '%' && i + 2 < path.size()) {
            int high = hex_value(path[i + 1]), low = hex_value(path[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        bytes.push_back(path[i]);
    }
    std::string out;
    out.reserve(bytes.size());
    std::string_view rest = bytes;
    // Checked after all escapes are decoded, since one character may span several, as in "%C3%A9".
    while (!rest.empty()) {
        size_t length = utf8_sequence(rest);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Skips one byte, so valid text right after a bad byte survives.
            rest.remove_prefix(1);
        } else {
            out += rest.substr(0, length);
            rest.remove_prefix(length);
        }
    }
    return out;
}

std::string resolve_asset_key(AssetTable const& table, std::string_view request_path)
{
    // "/" becomes empty here and so leads to the index page.
    if (request_path.ends_with('/'))
        request_path.remove_suffix(1);
    std::string path = percent_decode_path(request_path);
    if (path.empty())
        path = "index.html";
    else if (path.front() == '/')
        path.erase(0, 1);
    // For "/about/" this tries "/about", "/about.html", "/about/index.html" and then
    // "/index.html", and the first key in the table wins.
    for (std::string key : { "/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html") })
        if (table.find(key))
            return key;
    // Reached when the table lacks even the index page.
    return {};
}

}

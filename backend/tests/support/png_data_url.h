#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesmor::testing {

// A decoded image: width * height pixels of four bytes (RGBA), rows from top.
struct DecodedImage {
    int width = 0;
    int height = 0;
    int channels_in_file = 0;
    std::vector<std::uint8_t> rgba;

    std::vector<std::uint8_t> pixel(int x, int y) const
    {
        auto at = rgba.begin() + (static_cast<std::ptrdiff_t>(y) * width + x) * 4;
        return { at, at + 4 };
    }
};

// The image of a "data:image/png;base64,…" text, or nullopt when the text is
// not such a data URL or its bytes are no PNG file.
std::optional<DecodedImage> decode_png_data_url(std::string const& url);

// The same of a "data:image/jpeg;base64,…" text and a JPEG file.
std::optional<DecodedImage> decode_jpeg_data_url(std::string const& url);

}

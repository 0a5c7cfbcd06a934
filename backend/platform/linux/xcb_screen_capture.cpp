/*
 * Lists monitors and copies parts of the root window into RGBA images. Both capture methods check
 * the size, allocate the image and leave the reading to read_root(), which works out the pixel
 * layout, fetches the rectangle strip by strip and has convert_rows() write each strip into its
 * place. read_root() needs a rectangle that is not empty and lies on the screen, so capture_area()
 * clips first, while capture() passes the monitor's rectangle on as given.
 */
#include "xcb_screen_capture.h"

#include <fmt/format.h>
#include <xcb/randr.h>

#include <algorithm>
#include <bit>

namespace kesmor::platform {
namespace {

// Each GetImage reply carries about this many bytes, so the raw copy of the
// screen never sits in memory whole beside the converted image.
constexpr std::size_t STRIP_BYTES = 4 * 1024 * 1024;

// Turns one colour field of a pixel value into 8 bits.
class Channel {
public:
    // For the mask 0xF800 the shift is 11 and the width 5 bits. A mask of 0 gives a shift of 32,
    // too far for a 32-bit value, so usable() has to be true before a pixel is converted.
    explicit Channel(std::uint32_t mask)
        : m_mask(mask)
        , m_shift(std::countr_zero(mask))
        , m_bits(std::popcount(mask))
    {
    }

    // A field the conversion below can read: one run of 1 to 16 bits.
    bool usable() const { return m_mask != 0 && m_bits <= 16 && ((m_mask >> m_shift) & ((m_mask >> m_shift) + 1)) == 0; }

    std::uint8_t operator()(std::uint32_t pixel) const
    {
        std::uint32_t value = (pixel & m_mask) >> m_shift;
        // Wide fields keep their top 8 bits: a 10-bit 1023 is shifted by 2 and gives 255.
        if (m_bits >= 8)
            return static_cast<std::uint8_t>(value >> (m_bits - 8));
        std::uint32_t max = (1u << m_bits) - 1;
        // Narrow fields are scaled with rounding so that full intensity stays full: with 5 bits,
        // 31 gives (7905 + 15) / 31 = 255 and 16 gives (4080 + 15) / 31 = 132.
        return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
    }

private:
    std::uint32_t m_mask;
    int m_shift;
    int m_bits;
};

// How the root window's pixels are laid out in a ZPixmap image.
struct PixelLayout {
    unsigned bytes_per_pixel;
    unsigned scanline_pad;  // bits
    bool most_significant_first;
    Channel red, green, blue;
};

// Finds the pixmap format by the root's depth, for pixel size and row padding, and the visual by
// the root's id, for the colour masks. Both come from setup data the connection already holds, so
// no request is sent.
Result<PixelLayout> root_layout(XcbDisplay const& display)
{
    auto const* setup = xcb_get_setup(display.connection());
    auto const& screen = display.screen();

    xcb_format_t const* format = nullptr;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == screen.root_depth)
            format = it.data;
    xcb_visualtype_t const* visual = nullptr;
    for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem && !visual; xcb_depth_next(&depths))
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals))
            if (visuals.data->visual_id == screen.root_visual)
                visual = visuals.data;
    if (!format || !visual)
        return Error { "the X server does not describe the screen's pixel format" };

    unsigned bits = format->bits_per_pixel;
    // In classes other than true colour the pixel indexes a colour map, so the masks alone would
    // not give its colour.
    if ((bits != 16 && bits != 24 && bits != 32) || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR)
        return Error { fmt::format("unsupported pixel format: depth {}, {} bits per pixel, visual class {}", screen.root_depth,
            bits, visual->_class) };
    PixelLayout layout { bits / 8, format->scanline_pad, setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST,
        Channel(visual->red_mask), Channel(visual->green_mask), Channel(visual->blue_mask) };
    if (!layout.red.usable() || !layout.green.usable() || !layout.blue.usable())
        return Error { "unsupported pixel format: irregular colour masks" };
    return layout;
}

// Converts rows of the server's pixels into RGBA rows out_pitch pixels apart.
void convert_rows(PixelLayout const& layout, std::uint8_t const* source, std::size_t stride, std::uint32_t width,
    std::uint32_t rows, std::uint8_t* first_out, std::uint32_t out_pitch)
{
    for (std::uint32_t row = 0; row < rows; ++row) {
        std::uint8_t const* in = source + row * stride;
        // The output pitch exceeds the width when the rectangle fills only part of a wider image;
        // the pixels between are left alone.
        std::uint8_t* out = first_out + std::size_t(row) * out_pitch * 4;
        for (std::uint32_t column = 0; column < width; ++column, in += layout.bytes_per_pixel) {
            std::uint32_t pixel = 0;
            for (unsigned b = 0; b < layout.bytes_per_pixel; ++b) {
                // Building the value byte by byte makes it independent of this machine's byte
                // order. Four bytes take shifts 24, 16, 8, 0 when the most significant comes
                // first, else 0, 8, 16, 24.
                unsigned shift = layout.most_significant_first ? 8 * (layout.bytes_per_pixel - 1 - b) : 8 * b;
                pixel |= std::uint32_t(in[b]) << shift;
            }
            *out++ = layout.red(pixel);
            *out++ = layout.green(pixel);
            *out++ = layout.blue(pixel);
            *out++ = 0xFF;
        }
    }
}

// Reads a rectangle that lies within the root window, in strips, into RGBA
// rows out_pitch pixels apart.
Result<void> read_root(XcbDisplay const& display, std::int32_t x, std::int32_t y, std::uint32_t width,
    std::uint32_t height, std::uint8_t* out, std::uint32_t out_pitch)
{
    auto* connection = display.connection();
    auto layout = KESMOR_TRY(root_layout(display));
    std::size_t pad = layout.scanline_pad ? layout.scanline_pad : 8;
    // Rows are padded up to a multiple of pad bits: 5 pixels of 3 bytes are 120 bits, which a pad
    // of 32 makes 128, so the stride is 16 bytes.
    std::size_t stride = (std::size_t(width) * layout.bytes_per_pixel * 8 + pad - 1) / pad * pad / 8;
    // At 1920 pixels of 4 bytes a row is 7680 bytes and a strip 546 rows, so 1080 rows take two
    // requests, of 546 and 534. A width of 0 would divide by zero here, and a height of 0 would
    // give clamp an upper bound below its lower one.
    auto rows_per_strip = static_cast<std::uint32_t>(std::clamp<std::size_t>(STRIP_BYTES / stride, 1, height));
    for (std::uint32_t top = 0; top < height; top += rows_per_strip) {
        std::uint32_t rows = std::min(rows_per_strip, height - top);
        auto cookie = xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, display.screen().root,
            static_cast<std::int16_t>(x), static_cast<std::int16_t>(y + static_cast<std::int32_t>(top)),
            static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(rows), ~0u);
        xcb_generic_error_t* raw_error = nullptr;
        XcbPtr<xcb_get_image_reply_t> reply(xcb_get_image_reply(connection, cookie, &raw_error));
        XcbPtr<xcb_generic_error_t> error(raw_error);
        if (!reply)
            return error ? Error { describe_x_error(*error) } : broken_connection();
        auto length = static_cast<std::size_t>(xcb_get_image_data_length(reply.get()));
        // convert_rows checks no lengths, so a short reply would be read past its end; another
        // depth would not match the layout worked out above.
        if (reply->depth != display.screen().root_depth || length < stride * rows)
            return Error { fmt::format("the X server sent {} bytes for {} rows of {} pixels", length, rows, width) };
        convert_rows(layout, xcb_get_image_data(reply.get()), stride, width, rows,
            out + std::size_t(top) * out_pitch * 4, out_pitch);
    }
    return {};
}

}

Result<std::vector<Monitor>> XcbScreenCapture::monitors()
{
    auto display = KESMOR_TRY(m_connection.display());
    auto* connection = display->connection();
    auto const& screen = display->screen();
    std::vector<Monitor> whole_screen { { 0, 0, screen.width_in_pixels, screen.height_in_pixels, true } };

    auto const* randr = xcb_get_extension_data(connection, &xcb_randr_id);
    if (!randr || !randr->present)
        return whole_screen;
    XcbPtr<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 5), nullptr));
    // No reply on a live connection counts as a RandR that cannot be used, not as a failure.
    if (!version) {
        if (display->broken())
            return broken_connection();
        return whole_screen;
    }
    if (version->major_version < 1 || (version->major_version == 1 && version->minor_version < 5))
        return whole_screen;

    xcb_generic_error_t* raw_error = nullptr;
    XcbPtr<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(connection, xcb_randr_get_monitors(connection, screen.root, 1), &raw_error));
    XcbPtr<xcb_generic_error_t> error(raw_error);
    if (!reply)
        return error ? Error { describe_x_error(*error) } : broken_connection();
    std::vector<Monitor> out;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it))
        out.push_back({ it.data->x, it.data->y, it.data->width, it.data->height, it.data->primary != 0 });
    return out;
}

Result<RgbaImage> XcbScreenCapture::capture(Monitor const& monitor)
{
    // read_root needs sizes above 0, and sizes up to 32767 fit the 16-bit fields of its requests.
    if (monitor.width == 0 || monitor.height == 0 || monitor.width > 0x7FFF || monitor.height > 0x7FFF)
        return Error { fmt::format("a monitor of {} by {} pixels cannot be read", monitor.width, monitor.height) };
    auto display = KESMOR_TRY(m_connection.display());
    RgbaImage image { monitor.width, monitor.height, {} };
    image.pixels.resize(std::size_t(monitor.width) * monitor.height * 4);
    // A monitor that left the screen since it was listed makes the server
    // answer BadMatch.
    KESMOR_TRY(read_root(*display, monitor.x, monitor.y, monitor.width, monitor.height, image.pixels.data(), monitor.width));
    return image;
}

Result<RgbaImage> XcbScreenCapture::capture_area(ScreenRect const& area)
{
    if (area.width <= 0 || area.height <= 0 || area.width > 0x7FFF || area.height > 0x7FFF)
        return Error { fmt::format("an area of {} by {} pixels cannot be read", area.width, area.height) };
    auto display = KESMOR_TRY(m_connection.display());
    auto width = static_cast<std::uint32_t>(area.width);
    auto height = static_cast<std::uint32_t>(area.height);
    RgbaImage image { width, height, {} };
    // Starts as opaque black, which is what remains wherever the area reaches past the screen.
    image.pixels.assign(std::size_t(width) * height * 4, 0);
    for (std::size_t i = 3; i < image.pixels.size(); i += 4)
        image.pixels[i] = 0xFF;

    // The part on the screen; GetImage of the root refuses anything beyond it.
    auto const& screen = display->screen();
    // The clipping is done in 64 bits, so adding a width to a large x cannot overflow.
    std::int64_t left = std::max<std::int64_t>(area.x, 0);
    std::int64_t top = std::max<std::int64_t>(area.y, 0);
    std::int64_t right = std::min<std::int64_t>(std::int64_t(area.x) + area.width, screen.width_in_pixels);
    std::int64_t bottom = std::min<std::int64_t>(std::int64_t(area.y) + area.height, screen.height_in_pixels);
    if (left >= right || top >= bottom)
        return image;
    // Skips the rows and columns that lie off the screen. An area at -10, -5 that is 100 wide
    // starts (5 * 100 + 10) * 4 = 2040 bytes in; read_root then steps by the full width of the
    // area.
    auto* first = image.pixels.data() + ((top - area.y) * std::int64_t(width) + (left - area.x)) * 4;
    KESMOR_TRY(read_root(*display, static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
        static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top), first, width));
    return image;
}

}

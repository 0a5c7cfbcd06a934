// Cost of the operating-system commands on the real display (make bench runs
// inside the private desktop): the foreground-title probe, which the spotlight
// toggle waits for before it shows the window and the tracker runs twice a
// second, and a whole screenshot: capture of the first monitor, PNG encoding
// and the data URL. Each beside the bare form: xcb, stb's encoder and
// OpenSSL's Base64 called directly.
#include "commands/system/png_encoding.h"
#include "commands/system/system_commands.h"
#include "platform/active_window.h"
#include "platform/screen_capture.h"
#include "platform/system_platform.h"
#include "turn_about.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stb/stb_image_write.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kesmor;

// The bare program's own connection to the display.
struct BareX {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen
        = xcb_connection_has_error(connection) ? nullptr : xcb_setup_roots_iterator(xcb_get_setup(connection)).data;

    ~BareX() { xcb_disconnect(connection); }

    xcb_atom_t atom(char const* name) const
    {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t { XCB_ATOM_NONE };
    }

    // The value of a property, up to 4 KiB of it.
    std::string property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const
    {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, window, property, type, 0, 1024), nullptr),
            &std::free);
        if (!reply)
            return {};
        return std::string(static_cast<char const*>(xcb_get_property_value(reply.get())),
            static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    }

    // The first monitor's rectangle, as RandR lists them.
    xcb_rectangle_t first_monitor() const
    {
        std::unique_ptr<xcb_randr_get_monitors_reply_t, decltype(&std::free)> reply(
            xcb_randr_get_monitors_reply(connection, xcb_randr_get_monitors(connection, screen->root, 1), nullptr),
            &std::free);
        if (!reply || !xcb_randr_get_monitors_monitors_length(reply.get()))
            return { 0, 0, screen->width_in_pixels, screen->height_in_pixels };
        auto const* monitor = xcb_randr_get_monitors_monitors_iterator(reply.get()).data;
        return { monitor->x, monitor->y, monitor->width, monitor->height };
    }

    // The rectangle's pixels as RGBA, read in one request. The private
    // desktop's screen is 24 bits deep in 32-bit pixels, blue first.
    std::vector<unsigned char> capture(xcb_rectangle_t area) const
    {
        std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
            xcb_get_image_reply(connection,
                xcb_get_image(
                    connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, area.x, area.y, area.width, area.height, ~0u),
                nullptr),
            &std::free);
        std::vector<unsigned char> rgba(std::size_t(area.width) * area.height * 4);
        if (!reply || static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < rgba.size())
            return {};
        unsigned char const* in = xcb_get_image_data(reply.get());
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = in[i + 2];
            rgba[i + 1] = in[i + 1];
            rgba[i + 2] = in[i];
            rgba[i + 3] = 0xFF;
        }
        return rgba;
    }
};

std::string encode_png_bare(std::vector<unsigned char> const& rgba, xcb_rectangle_t area)
{
    std::string png;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            static_cast<std::string*>(context)->append(static_cast<char const*>(data), static_cast<std::size_t>(size));
        },
        &png, area.width, area.height, 4, rgba.data(), area.width * 4);
    return png;
}

// The active window from the root's property, then its UTF-8 title.
struct BareTitle {
    BareX const& x;
    xcb_atom_t active = x.atom("_NET_ACTIVE_WINDOW"), name = x.atom("_NET_WM_NAME"), utf8 = x.atom("UTF8_STRING");

    std::string read() const
    {
        auto window = x.property(x.screen->root, active, XCB_ATOM_WINDOW);
        if (window.size() < 4)
            return {};
        xcb_window_t id = 0;
        std::memcpy(&id, window.data(), sizeof id);
        return x.property(id, name, utf8);
    }
};

// A step that cannot fail, timed.
template<typename Step> double timed(Step&& step)
{
    return bench::milliseconds_of([&] {
        step();
        return true;
    });
}

// Each figure and its bare form turn about in the same iterations
// (turn_about.h): both go through the one X server, whose speed changes with
// the machine's load from one second to the next.

void BM_ForegroundTitle(benchmark::State& state)
{
    auto active_window = platform::make_active_window();
    BareX x;
    if (!active_window->foreground_title().ok() || !x.screen) {
        state.SkipWithError("no X display");
        return;
    }
    BareTitle const bare { x };
    bench::measure_turn_about(
        state, [&] { return timed([&] { benchmark::DoNotOptimize(active_window->foreground_title()); }); },
        [&] { return timed([&] { benchmark::DoNotOptimize(bare.read()); }); }, "baseline_ms", "");
}
BENCHMARK(BM_ForegroundTitle)->UseManualTime();

void BM_CaptureFirstMonitor(benchmark::State& state)
{
    auto screen = platform::make_screen_capture();
    auto monitors = screen->monitors();
    BareX x;
    if (!monitors.ok() || monitors->empty() || !x.screen || x.screen->root_depth != 24) {
        state.SkipWithError("no monitor on an X display of 24 bits");
        return;
    }
    auto area = x.first_monitor();
    bench::measure_turn_about(
        state, [&] { return timed([&] { benchmark::DoNotOptimize(screen->capture(monitors->front())); }); },
        [&] { return timed([&] { benchmark::DoNotOptimize(x.capture(area)); }); }, "baseline_ms", "");
    state.counters["pixels"] = double(monitors->front().width) * monitors->front().height;
}
BENCHMARK(BM_CaptureFirstMonitor)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same pixels through the command's encoder and through stb's.
void BM_EncodePng(benchmark::State& state)
{
    auto screen = platform::make_screen_capture();
    auto monitors = screen->monitors();
    BareX x;
    if (!monitors.ok() || monitors->empty() || !x.screen || x.screen->root_depth != 24) {
        state.SkipWithError("no monitor on an X display of 24 bits");
        return;
    }
    auto image = screen->capture(monitors->front());
    if (!image.ok()) {
        state.SkipWithError("capture failed");
        return;
    }
    auto area = x.first_monitor();
    auto rgba = x.capture(area);
    std::size_t bytes = 0;
    bench::measure_turn_about(
        state,
        [&] {
            return timed([&] {
                auto png = commands::system::encode_png(image.value());
                bytes = png.ok() ? png->size() : 0;
                benchmark::DoNotOptimize(png);
            });
        },
        [&] { return timed([&] { benchmark::DoNotOptimize(encode_png_bare(rgba, area)); }); }, "baseline_ms", "");
    state.counters["png_bytes"] = double(bytes);
}
BENCHMARK(BM_EncodePng)->UseManualTime()->Unit(benchmark::kMillisecond);

// The bare command: the monitors listed, the first one read, encoded and
// written as a data URL.
std::string bare_screenshot(BareX const& x)
{
    auto area = x.first_monitor();
    auto png = encode_png_bare(x.capture(area), area);
    std::string url = "data:image/png;base64,";
    auto prefix = url.size();
    url.resize(prefix + 4 * ((png.size() + 2) / 3) + 1);
    auto written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(url.data() + prefix),
        reinterpret_cast<unsigned char const*>(png.data()), static_cast<int>(png.size()));
    url.resize(prefix + static_cast<std::size_t>(written));
    return url;
}

void BM_CaptureScreenshotCommand(benchmark::State& state)
{
    auto active_window = platform::make_active_window();
    auto screen = platform::make_screen_capture();
    commands::system::SystemContext context { *active_window, *screen };
    BareX x;
    if (!x.screen || x.screen->root_depth != 24) {
        state.SkipWithError("no X display of 24 bits");
        return;
    }
    std::string failure;
    bench::measure_turn_about(
        state,
        [&] {
            return bench::milliseconds_of([&] {
                auto answer = commands::system::capture_screenshot(context);
                if (!answer.ok())
                    failure = answer.error().message;
                benchmark::DoNotOptimize(answer);
                return answer.ok();
            });
        },
        [&] { return timed([&] { benchmark::DoNotOptimize(bare_screenshot(x)); }); }, "baseline_ms", failure);
}
BENCHMARK(BM_CaptureScreenshotCommand)->UseManualTime()->Unit(benchmark::kMillisecond);
}

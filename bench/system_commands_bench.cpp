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

void BM_ForegroundTitle(benchmark::State& state)
{
    auto active_window = platform::make_active_window();
    if (!active_window->foreground_title().ok()) {
        state.SkipWithError("no X display");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(active_window->foreground_title());
}
BENCHMARK(BM_ForegroundTitle);

// The active window from the root's property, then its UTF-8 title.
void BM_ForegroundTitle_Baseline(benchmark::State& state)
{
    BareX x;
    if (!x.screen) {
        state.SkipWithError("no X display");
        return;
    }
    auto active = x.atom("_NET_ACTIVE_WINDOW"), name = x.atom("_NET_WM_NAME"), utf8 = x.atom("UTF8_STRING");
    for (auto _ : state) {
        auto window = x.property(x.screen->root, active, XCB_ATOM_WINDOW);
        std::string title;
        if (window.size() >= 4) {
            xcb_window_t id = 0;
            std::memcpy(&id, window.data(), sizeof id);
            title = x.property(id, name, utf8);
        }
        benchmark::DoNotOptimize(title);
    }
}
BENCHMARK(BM_ForegroundTitle_Baseline);

void BM_CaptureFirstMonitor(benchmark::State& state)
{
    auto screen = platform::make_screen_capture();
    auto monitors = screen->monitors();
    if (!monitors.ok() || monitors->empty()) {
        state.SkipWithError("no monitor");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(screen->capture(monitors->front()));
    state.counters["pixels"] = double(monitors->front().width) * monitors->front().height;
}
BENCHMARK(BM_CaptureFirstMonitor)->Unit(benchmark::kMillisecond);

void BM_CaptureFirstMonitor_Baseline(benchmark::State& state)
{
    BareX x;
    if (!x.screen || x.screen->root_depth != 24) {
        state.SkipWithError("no X display of 24 bits");
        return;
    }
    auto area = x.first_monitor();
    for (auto _ : state)
        benchmark::DoNotOptimize(x.capture(area));
    state.counters["pixels"] = double(area.width) * area.height;
}
BENCHMARK(BM_CaptureFirstMonitor_Baseline)->Unit(benchmark::kMillisecond);

void BM_EncodePng(benchmark::State& state)
{
    auto screen = platform::make_screen_capture();
    auto monitors = screen->monitors();
    if (!monitors.ok() || monitors->empty()) {
        state.SkipWithError("no monitor");
        return;
    }
    auto image = screen->capture(monitors->front());
    if (!image.ok()) {
        state.SkipWithError("capture failed");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto png = commands::system::encode_png(image.value());
        bytes = png.ok() ? png->size() : 0;
        benchmark::DoNotOptimize(png);
    }
    state.counters["png_bytes"] = double(bytes);
}
BENCHMARK(BM_EncodePng)->Unit(benchmark::kMillisecond);

// The same pixels through stb's encoder.
void BM_EncodePng_Baseline(benchmark::State& state)
{
    BareX x;
    if (!x.screen || x.screen->root_depth != 24) {
        state.SkipWithError("no X display of 24 bits");
        return;
    }
    auto area = x.first_monitor();
    auto rgba = x.capture(area);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto png = encode_png_bare(rgba, area);
        bytes = png.size();
        benchmark::DoNotOptimize(png);
    }
    state.counters["png_bytes"] = double(bytes);
}
BENCHMARK(BM_EncodePng_Baseline)->Unit(benchmark::kMillisecond);

void BM_CaptureScreenshotCommand(benchmark::State& state)
{
    auto active_window = platform::make_active_window();
    auto screen = platform::make_screen_capture();
    commands::system::SystemContext context { *active_window, *screen };
    for (auto _ : state) {
        auto answer = commands::system::capture_screenshot(context);
        if (!answer.ok()) {
            state.SkipWithError(answer.error().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_CaptureScreenshotCommand)->Unit(benchmark::kMillisecond);

// The monitors listed, the first one read, encoded and written as a data URL.
void BM_CaptureScreenshotCommand_Baseline(benchmark::State& state)
{
    BareX x;
    if (!x.screen || x.screen->root_depth != 24) {
        state.SkipWithError("no X display of 24 bits");
        return;
    }
    for (auto _ : state) {
        auto area = x.first_monitor();
        auto png = encode_png_bare(x.capture(area), area);
        std::string url = "data:image/png;base64,";
        auto prefix = url.size();
        url.resize(prefix + 4 * ((png.size() + 2) / 3) + 1);
        auto written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(url.data() + prefix),
            reinterpret_cast<unsigned char const*>(png.data()), static_cast<int>(png.size()));
        url.resize(prefix + static_cast<std::size_t>(written));
        benchmark::DoNotOptimize(url);
    }
}
BENCHMARK(BM_CaptureScreenshotCommand_Baseline)->Unit(benchmark::kMillisecond);
}

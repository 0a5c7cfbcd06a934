// The screenshot tool's full-screen fallback on the real display (make bench
// runs inside the private desktop, 1920 by 1080): the window list searched in
// vain, the first monitor captured, scaled to 1024 pixels wide, encoded as
// JPEG and sent as a data URL in the record, beside the bare capture, resize
// and encode with the same libraries.
#include "commands/system/jpeg_encoding.h"
#include "commands/tools/desktop_tool_context.h"
#include "commands/tools/native_tool_context.h"
#include "commands/tools/screenshot_tool.h"
#include "commands/tools/tool_result_cache.h"
#include "platform/accessibility.h"
#include "platform/active_window.h"
#include "platform/desktop_windows.h"
#include "platform/known_folders.h"
#include "platform/screen_capture.h"
#include "platform/system_platform.h"
#include "platform/user_folders.h"
#include "turn_about.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <stb/stb_image_resize.h>
#include <stb/stb_image_write.h>

#include <string>
#include <vector>

namespace {

using namespace kesmor;

// The bare pipeline: the first monitor captured, its pixels taken as RGB,
// scaled to 1024 pixels wide and encoded as JPEG. Empty when the capture failed.
std::string bare_screenshot(platform::ScreenCapture& screen, platform::Monitor const& monitor)
{
    int height = static_cast<int>(monitor.height * 1024.0f / monitor.width);
    auto image = screen.capture(monitor);
    if (!image.ok())
        return {};
    std::vector<std::uint8_t> rgb(std::size_t(monitor.width) * monitor.height * 3);
    for (std::size_t i = 0; i < std::size_t(monitor.width) * monitor.height; ++i)
        for (int c = 0; c < 3; ++c)
            rgb[i * 3 + c] = image->pixels[i * 4 + c];
    std::vector<std::uint8_t> scaled(std::size_t(1024) * height * 3);
    stbir_resize_uint8_generic(rgb.data(), int(monitor.width), int(monitor.height), int(monitor.width * 3), scaled.data(),
        1024, height, 1024 * 3, 3, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
        STBIR_COLORSPACE_LINEAR, nullptr);
    std::string jpeg;
    stbi_write_jpg_to_func(
        [](void* out, void* data, int size) { static_cast<std::string*>(out)->append(static_cast<char*>(data), size); },
        &jpeg, 1024, height, 3, scaled.data(), commands::system::JPEG_QUALITY);
    return jpeg;
}

// Target: within 1.1 times the bare pipeline, timed turn about with it.
void BM_ScreenshotFallback(benchmark::State& state)
{
    auto active_window = platform::make_active_window();
    auto windows = platform::make_desktop_windows();
    auto screen = platform::make_screen_capture();
    auto accessibility = platform::make_accessibility();
    auto folders = platform::make_known_folders();
    auto user_folders = platform::make_user_folders(*folders);
    app::LockedCell<std::string> title { "no window is called this" };
    tools::DesktopToolContext desktop { title, *active_window, platform::make_input, *accessibility, *windows, *screen };
    tools::ToolResultCache cache;
    tools::NativeToolContext context { .user_folders = *user_folders, .cache = cache, .desktop = &desktop };
    auto monitors = screen->monitors();
    if (!monitors.ok() || monitors->empty()) {
        state.SkipWithError("no monitor");
        return;
    }
    auto monitor = monitors->front();

    std::string failure;
    auto fallback = [&] {
        auto record = tools::capture_screenshot(nlohmann::json::object(), context);
        if (!record.ok())
            failure = record.error().message;
        benchmark::DoNotOptimize(record);
        return record.ok();
    };
    auto bare = [&] {
        auto jpeg = bare_screenshot(*screen, monitor);
        if (jpeg.empty())
            failure = "the bare capture failed";
        benchmark::DoNotOptimize(jpeg);
        return !jpeg.empty();
    };
    bench::measure_turn_about(
        state, [&] { return bench::milliseconds_of(fallback); }, [&] { return bench::milliseconds_of(bare); }, "baseline_ms", failure);
}
BENCHMARK(BM_ScreenshotFallback)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}

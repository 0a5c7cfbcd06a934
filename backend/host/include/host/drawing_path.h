#pragma once

// How the web views draw. WebKit draws its pages through the GPU, and on a
// machine without a graphics driver that means Mesa's software GL: slower
// than WebKit's own CPU path, heavier by tens of megabytes a page, and its
// rasteriser has crashed a page's drawing thread under load.

#include <filesystem>

namespace kesmor::host {

// Whether dri (the kernel's /dev/dri) holds a render node (renderD*), the
// device a graphics driver draws through.
bool has_render_node(std::filesystem::path const& dri);

// The environment variable that makes WebKit's web processes draw on the CPU.
inline constexpr char const* CPU_DRAWING_VARIABLE = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Chooses WebKit's CPU path when the machine has no render node, unless the
// environment already says which path to take. The web processes read the
// choice from the environment they inherit, so this runs at the start of
// main, before any thread or web process.
void choose_drawing_path(std::filesystem::path const& dri = "/dev/dri");

}

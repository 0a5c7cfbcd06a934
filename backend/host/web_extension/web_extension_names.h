#pragma once

// What the host and its web extension (web_extension.cpp) agree on.

namespace kesmor::host {

// The folder beside the program that holds the web extension.
inline constexpr char const* WEB_EXTENSIONS_FOLDER = "web-extensions";

// The event a page dispatches on its window for its process to hand the
// memory it holds free back to the system.
inline constexpr char const* RELEASE_MEMORY_EVENT = "kesmor-release-memory";
// The event the page hears once the memory has been handed back.
inline constexpr char const* MEMORY_RELEASED_EVENT = "kesmor-memory-released";

}

#pragma once

// Opens windows in the test process and drives their pages: the GTK loop is
// pumped until the page answers or the time is up.

#include "host/application.h"
#include "host/gtk_thread.h"
#include "host/window.h"
#include "platform/result.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace kesmor::testing {

// A small window of the app on page; a failure to make it fails the test.
inline std::shared_ptr<host::Window> open_test_window(
    host::App const& app, std::string const& label, std::string const& page = "index.html")
{
    host::WindowOptions options;
    options.label = label;
    options.page = page;
    options.width = 480;
    options.height = 360;
    auto window = app.create_window(options);
    EXPECT_TRUE(window.ok()) << (window.ok() ? "" : window.error().message);
    return window.ok() ? window.value() : nullptr;
}

// Runs body as an async function in the page and waits for its value.
inline Result<nlohmann::json> evaluate_page(
    host::Window& window, std::string const& body, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    // The answer may come after the time is up, so the callback keeps its
    // own hold on where it writes.
    auto result = std::make_shared<std::optional<Result<nlohmann::json>>>();
    window.evaluate(body, [result](Result<nlohmann::json> value) { result->emplace(std::move(value)); });
    if (!host::iterate_gtk_until([&] { return result->has_value(); }, limit))
        return Error { "the page did not answer in time" };
    return std::move(**result);
}

// Waits until the page has loaded with its bridge module.
inline bool page_ready(host::Window& window)
{
    return host::iterate_gtk_until(
        [&] {
            auto booted = evaluate_page(
                window, "return document.readyState === 'complete' && !!globalThis.__KESMOR_HOST__;", std::chrono::seconds(2));
            return booted.ok() && booted.value() == true;
        },
        std::chrono::seconds(20));
}

}

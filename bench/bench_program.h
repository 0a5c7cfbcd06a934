#pragma once

// The program's application built in the benchmark's process, in a folder of
// its own, with its spotlight page loaded; console lines are dropped. Needs a
// display.

#include "host/window.h"
#include "in_process_program.h"
#include "platform/console.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace kesmor::bench {

struct BenchProgram {
    std::filesystem::path root;
    std::optional<testing::InProcessProgram> program;
    std::shared_ptr<host::Window> search;

    // name: a word for the folder ("kesmor-bench-{name}-{pid}").
    explicit BenchProgram(std::string const& name)
        : root(std::filesystem::temp_directory_path() / ("kesmor-bench-" + name + "-" + std::to_string(getpid())))
    {
        console::set_sink([](console::Stream, std::string_view) {});
        program.emplace(root);
        if (!program->started().ok())
            throw std::runtime_error(program->started().error().message);
        search = program->window("search");
        if (!program->ready(*search))
            throw std::runtime_error("the spotlight page did not load");
    }

    ~BenchProgram()
    {
        search.reset();
        program.reset();
        console::set_sink({});
        std::filesystem::remove_all(root);
    }

    BenchProgram(BenchProgram const&) = delete;
    BenchProgram& operator=(BenchProgram const&) = delete;
};

}

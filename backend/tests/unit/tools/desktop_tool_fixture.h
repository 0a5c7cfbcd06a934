#pragma once

#include "native_tool_fixture.h"

#include "fake_app_launcher.h"
#include "fake_clipboard.h"
#include "fake_notifier.h"
#include "fake_process_runner.h"
#include "fake_process_table.h"

namespace kesmor::tools::testing {

// The native tools' context with a fake of every desktop part; the GTK hop
// runs its task in place.
class DesktopToolFixture : public NativeToolFixture {
public:
    DesktopToolFixture()
    {
        context.processes = &runner;
        context.process_table = &table;
        context.notifier = &notifier;
        context.app_launcher = &launcher;
        context.clipboard = &clipboard;
        context.run_on_gtk = [](std::function<void()> const& task) -> Result<void> {
            task();
            return {};
        };
    }

    platform::FakeProcessRunner runner;
    platform::FakeProcessTable table;
    platform::FakeNotifier notifier;
    platform::FakeAppLauncher launcher;
    platform::FakeClipboard clipboard;
};

}

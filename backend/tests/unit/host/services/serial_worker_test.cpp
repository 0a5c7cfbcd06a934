/*
 * Queues 100 jobs on one worker, has one of them throw, and checks that the other 99 ran in order
 * and that the failure was reported once.
 */
#include "services/serial_worker.h"

#include "console_capture.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

namespace kesmor::host {
namespace {

TEST(SerialWorker, RunsJobsInOrderAndGoesOnAfterOneThrows)
{
    testing::ConsoleCapture console;
    // Declared outside the worker's scope, as ran is, because jobs still use both while the worker
    // ends.
    std::mutex mutex;
    std::vector<int> ran;
    {
        SerialWorker worker("test-worker");
        for (int i = 0; i < 100; ++i) {
            worker.post([&, i] {
                if (i == 50)
                    throw std::runtime_error("job 50 broke");
                std::lock_guard lock(mutex);
                ran.push_back(i);
            });
        }
        // Ending the worker runs what is queued.
    }
    ASSERT_EQ(ran.size(), 99u);
    EXPECT_TRUE(std::is_sorted(ran.begin(), ran.end()));
    auto errors = console.texts(console::Stream::Err);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("job 50 broke"), std::string::npos) << errors[0];
}

}
}

/*
 * Posts tasks from several threads, from inside other tasks and with a delay, then runs the loop
 * through iterate_gtk_until until enough of them have run. The fixture records the test's own
 * thread as the GTK thread before each test, so the test body both drives the loop and is the
 * thread the tasks land on. That is why tasks and checks share plain locals without a lock.
 */
#include "host/gtk_thread.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kesmor::host {
namespace {

using namespace std::chrono_literals;

class GtkThreadTest : public ::testing::Test {
protected:
    void SetUp() override { record_gtk_thread(); }
};

TEST_F(GtkThreadTest, TasksFromManyThreadsAllRunOnTheGtkThreadEachInTheOrderPosted)
{
    constexpr int THREADS = 4;
    constexpr int TASKS = 500;
    // Touched by the tasks only, which all run on this thread.
    std::vector<std::vector<int>> ran(THREADS);
    int count = 0;
    bool off_thread = false;
    std::vector<std::thread> posters;
    for (int t = 0; t < THREADS; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < TASKS; ++i)
                post_to_gtk([&, t, i] {
                    off_thread |= !on_gtk_thread();
                    ran[t].push_back(i);
                    ++count;
                });
        });
    // The loop runs while the others post, as a worker's answers meet it.
    ASSERT_TRUE(iterate_gtk_until([&] { return count == THREADS * TASKS; }, 30s)) << count << " tasks ran";
    // All 4 * 500 = 2000 tasks have run by here, so each poster has made its last post and the
    // joins are short.
    for (auto& poster : posters)
        poster.join();
    EXPECT_FALSE(off_thread);
    std::vector<int> expected(TASKS);
    for (int i = 0; i < TASKS; ++i)
        expected[i] = i;
    for (int t = 0; t < THREADS; ++t)
        EXPECT_EQ(ran[t], expected) << "thread " << t;
}

TEST_F(GtkThreadTest, ATaskThatRunsTheLoopItselfLetsTheLaterTasksRunInOrder)
{
    std::vector<std::string> ran;
    bool waited = false;
    post_to_gtk([&] {
        ran.push_back("outer");
        // A task that waits on the loop (a dialog, a nested wait) must not
        // hold back the tasks queued behind it.
        waited = iterate_gtk_until([&] { return ran.size() == 3; }, 10s);
        ran.push_back("outer done");
    });
    post_to_gtk([&] { ran.push_back("second"); });
    post_to_gtk([&] {
        ran.push_back("third");
        // Posted when ran already holds three entries, so the inner wait ends first and "outer
        // done" goes in before this one.
        post_to_gtk([&] { ran.push_back("posted by a task"); });
    });
    ASSERT_TRUE(iterate_gtk_until([&] { return ran.size() == 5; }, 20s)) << ran.size();
    EXPECT_TRUE(waited);
    EXPECT_EQ(ran, (std::vector<std::string> { "outer", "second", "third", "outer done", "posted by a task" }));
}

TEST_F(GtkThreadTest, ADelayedTaskWaitsWithoutHoldingUpTheOthers)
{
    std::vector<std::string> ran;
    // Posted first, so plain posting order would give "later", "now" and fail the check below.
    post_to_gtk_after(50ms, [&] { ran.push_back("later"); });
    post_to_gtk([&] { ran.push_back("now"); });
    ASSERT_TRUE(iterate_gtk_until([&] { return ran.size() == 2; }, 10s));
    EXPECT_EQ(ran, (std::vector<std::string> { "now", "later" }));
}

}
}

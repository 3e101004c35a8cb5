// A worker's round trip to the main thread, on the fake shell whose posted work runs when the
// test says so.

#include "platform/main_thread_call.h"

#include "fake_shell.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <expected>
#include <future>

namespace parlivo::platform {
namespace {

using namespace std::chrono_literals;

TEST(CallOnMainThread, OnTheMainThreadTheTaskRunsAtOnce) {
  test::FakeShell shell;
  EXPECT_EQ(call_on_main_thread<int>(shell, [] { return 7; }), 7);
  EXPECT_EQ(call_on_main_thread<int>(shell, [] { return 8; }, {.limit = 1ms, .drop_when_late = true}), 8);
}

// What a worker gets, and whether the task ever ran, for each way the main thread answers.
TEST(CallOnMainThread, WhatAWorkerGets) {
  enum class MainLoop { Runs, Ends, NeverComes };
  struct Case {
    const char* name;
    MainThreadWait wait;
    MainLoop main_loop;
    std::expected<int, MainThreadMiss> expected;
    bool ran;
  };
  const Case cases[] = {
      {"unlimited, answered", {}, MainLoop::Runs, 7, true},
      {"limited, answered", {.limit = test::kPatience}, MainLoop::Runs, 7, true},
      {"unlimited, loop ended", {}, MainLoop::Ends, std::unexpected(MainThreadMiss::Closed), false},
      {"limited, loop ended", {.limit = test::kPatience}, MainLoop::Ends, std::unexpected(MainThreadMiss::Closed), false},
      {"late, still run", {.limit = 1ms}, MainLoop::NeverComes, std::unexpected(MainThreadMiss::Late), true},
      {"late, dropped", {.limit = 1ms, .drop_when_late = true}, MainLoop::NeverComes,
       std::unexpected(MainThreadMiss::Late), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeShell shell;
    std::atomic<bool> ran{false};
    auto answer = std::async(std::launch::async, [&] {
      return call_on_main_thread<int>(shell, [&ran] {
        ran = true;
        return 7;
      }, c.wait);
    });
    if (c.main_loop != MainLoop::NeverComes) {
      ASSERT_TRUE(test::wait_until([&] { return shell.posted_count() == 1; }));
      if (c.main_loop == MainLoop::Runs) shell.run_posted();
      else shell.drop_posted();
    }
    EXPECT_EQ(answer.get(), c.expected);
    // The main thread comes to it only after the worker has its answer.
    shell.run_posted();
    EXPECT_EQ(ran.load(), c.ran);
  }
}

}  // namespace
}  // namespace parlivo::platform

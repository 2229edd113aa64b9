// Turns a hang into a failure: a Watchdog made with a test (a fixture member, say) ends the
// test binary with exit code 1 and the test's name on standard error when the test is still
// running after `limit`, as when the renderer waits without a time limit for a fence that
// nothing will signal. Its thread only waits; it touches nothing of the test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit) : name(currentTestName()) {
    thread = std::thread([this, limit] {
      std::unique_lock<std::mutex> lock(mutex);
      if (finished.wait_for(lock, limit, [this] { return done; })) return;
      std::fprintf(stderr, "%s hangs: still running after %lld seconds\n", name.c_str(),
                   static_cast<long long>(limit.count()));
      std::fflush(stdout);
      std::_Exit(1);
    });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    finished.notify_one();
    thread.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  static std::string currentTestName() {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    return test ? std::string(test->test_suite_name()) + "." + test->name() : "a test";
  }

  std::string name;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread thread;
};

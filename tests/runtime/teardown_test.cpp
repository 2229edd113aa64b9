// The engine's guarded device waits: a wait that throws (a lost device) is reported and the
// tear-down goes on instead of throwing out of a destructor.
#include "engine/runtime/Engine.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <vulkan/vulkan.hpp>

namespace {

TEST(Teardown, AWaitThatThrowsIsReportedAndSwallowed) {
  testing::internal::CaptureStdout();
  const bool waited = Engine::waitOrReport("waitIdle at shut-down", [] { throw vk::DeviceLostError("vkDeviceWaitIdle"); });
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(waited);
  EXPECT_NE(out.find("waitIdle at shut-down failed: "), std::string::npos) << out;
  EXPECT_NE(out.find("vkDeviceWaitIdle"), std::string::npos) << out;
}

TEST(Teardown, AWaitThatReturnsIsSilent) {
  testing::internal::CaptureStdout();
  int calls = 0;
  EXPECT_TRUE(Engine::waitOrReport("waitIdle", [&] { ++calls; }));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(calls, 1);
}

}  // namespace

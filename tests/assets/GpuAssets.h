// A fixture for asset tests on the GPU: one window and renderer (with validation messages
// counted) per test binary, the shared descriptor pools the engine makes at start, a private
// assets folder and a fresh AssetManager per test. Any validation message fails the test
// in which it arrived.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "engine/assets/AssetManager.h"
#include "tests/assets/AssetTree.h"
#include "engine/render/DescriptorManager.h"
#include "tests/render/GpuHarness.h"

class GpuAssets : public AssetTree {
 protected:
  static void SetUpTestSuite() {
    gpu = new GpuHarness();
    createDefaultPools(*gpu->renderer->descriptorManager);
  }
  // Without a renderer (the device refused, say) the suite's tests are skipped and failed by
  // the exception.
  static void TearDownTestSuite() {
    if (!gpu) return;
    gpu->renderer->waitIdle();
    gpu->renderer.reset();
    EXPECT_NO_VALIDATION_MESSAGES(*gpu);
    delete gpu;
    gpu = nullptr;
  }
  void SetUp() override {
    AssetTree::SetUp();
    manager = std::make_unique<AssetManager>(gpu->renderer.get());
  }
  void TearDown() override {
    gpu->renderer->waitIdle();
    manager->unloadAll();
    manager.reset();
    EXPECT_NO_VALIDATION_MESSAGES(*gpu);
    AssetTree::TearDown();
  }

  Renderer& renderer() { return *gpu->renderer; }

  // The bytes of a GPU buffer, read through its host-visible memory.
  std::vector<unsigned char> readBuffer(uint32_t id, size_t offset, size_t size) {
    return readBufferBytes(renderer(), id, offset, size);
  }

  static inline GpuHarness* gpu = nullptr;
  std::unique_ptr<AssetManager> manager;
};

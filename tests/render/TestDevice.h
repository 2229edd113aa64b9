// The device as a test wants it: lavapipe through the tests' own Vulkan layer
// (tests/render/test_device/TestDeviceLayer.cpp), which leaves out what the test names, so that
// the renderer's choices can be tested on a device that lacks what lavapipe has. While a
// TestDevice lives, every renderer made in this process gets the device through the layer,
// below the validation layer (which so judges the renderer by what the device offers then),
// lacking what the TestDevice names and nothing else, whatever the environment said before;
// what the device lacks is fixed when the renderer's instance is made. The environment is as
// it was once the TestDevice has gone. Main thread only; one at a time.
//
// The layer also lets a running test report acquisitions out of date and count the queue's
// submissions (staleAcquisitions, submissions), whatever the device lacks.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <vulkan/vulkan.hpp>

#if !defined(ORBEL_TEST_DEVICE_DIR) || !defined(ORBEL_TEST_LAYER_PATH)
#error "ORBEL_TEST_DEVICE_DIR and ORBEL_TEST_LAYER_PATH name the tests' layer (tests/CMakeLists.txt)"
#endif

// Each member has an initializer, so that a designated initializer may name only some.
struct DeviceShortfalls {
  std::string apiVersion{};                         // "1.2": the Vulkan version the device reports
  std::vector<vk::Format> surfaceFormatsLeftOut{};  // not offered by the window's surface
  std::vector<vk::Format> unfilteredFormats{};      // without linear filtering
  std::vector<std::string> extensionsLeftOut{};     // device extensions
  std::string limits{};                             // "minUniformBufferOffsetAlignment=256"
  bool recycledPipelineHandles = false;             // a pipeline made after one was destroyed gets its handle
};

class TestDevice {
 public:
  explicit TestDevice(const DeviceShortfalls& shortfalls = {}) {
    const std::string layers = std::getenv("VK_INSTANCE_LAYERS") ? std::getenv("VK_INSTANCE_LAYERS") : "";
    if (layers.find(kLayer) == std::string::npos) {
      set("VK_INSTANCE_LAYERS", layers.empty() ? kLayer : layers + ":" + kLayer);
    }
    // The loader orders the layers by where it finds their manifests, the first found closest
    // to the application: the validation layer's folder comes first (tests/CMakeLists.txt).
    set("VK_LAYER_PATH", ORBEL_TEST_LAYER_PATH);
    set("ORBEL_TEST_DEVICE_API_VERSION", shortfalls.apiVersion);
    set("ORBEL_TEST_DEVICE_SURFACE_FORMATS_LEFT_OUT", numbers(shortfalls.surfaceFormatsLeftOut));
    set("ORBEL_TEST_DEVICE_UNFILTERED_FORMATS", numbers(shortfalls.unfilteredFormats));
    std::string extensions;
    for (const std::string& name : shortfalls.extensionsLeftOut) extensions += (extensions.empty() ? "" : ",") + name;
    set("ORBEL_TEST_DEVICE_EXTENSIONS_LEFT_OUT", extensions);
    set("ORBEL_TEST_DEVICE_LIMITS", shortfalls.limits);
    set("ORBEL_TEST_DEVICE_RECYCLED_PIPELINE_HANDLES", shortfalls.recycledPipelineHandles ? "1" : "");
  }
  ~TestDevice() {
    for (const auto& [name, value] : before) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  TestDevice(const TestDevice&) = delete;
  TestDevice& operator=(const TestDevice&) = delete;

  // The next `count` acquisitions report the swapchain out of date, acquiring nothing.
  static void staleAcquisitions(uint32_t count) { call<void (*)(uint32_t)>("orbelTestDeviceStaleAcquisitions")(count); }
  // The queue submissions made through the layer so far.
  static uint64_t submissions() { return call<uint64_t (*)()>("orbelTestDeviceSubmissions")(); }

 private:
  static constexpr const char* kLayer = "VK_LAYER_ORBEL_test_device";

  void set(const std::string& name, const std::string& value) {
    if (!before.count(name)) {
      const char* old = std::getenv(name.c_str());
      before[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value.empty()) {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), value.c_str(), 1);
    }
  }

  static std::string numbers(const std::vector<vk::Format>& formats) {
    std::string text;
    for (vk::Format format : formats) text += (text.empty() ? "" : ",") + std::to_string(static_cast<int>(format));
    return text;
  }

  // A function of the layer that the loader has loaded for a renderer that lives now.
  template <class Function>
  static Function call(const char* name) {
    void* library = dlopen(ORBEL_TEST_DEVICE_DIR "/libVkLayer_orbel_test_device.so", RTLD_NOW | RTLD_NOLOAD);
    if (!library) throw std::logic_error("The tests' layer is not loaded: no renderer was made under a TestDevice");
    auto function = reinterpret_cast<Function>(dlsym(library, name));
    dlclose(library);  // the loader keeps it loaded as long as the renderer's instance lives
    if (!function) throw std::logic_error(std::string("The tests' layer has no ") + name);
    return function;
  }

  std::map<std::string, std::optional<std::string>> before;
};

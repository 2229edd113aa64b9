// VK_LAYER_ORBEL_test_device: the tests' own Vulkan layer, which makes the device below it
// (lavapipe) lack what a test asks, so that the renderer's device and format choices can be
// tested where they run. Tests enable it below the validation layer (tests/render/TestDevice.h),
// so that validation judges every call by what the device offers then.
//
// What the device lacks is read from the environment when an instance is created:
//   ORBEL_TEST_DEVICE_API_VERSION=1.2             the device reports that Vulkan version
//   ORBEL_TEST_DEVICE_SURFACE_FORMATS_LEFT_OUT=50  surface formats (VkFormat values) not offered
//   ORBEL_TEST_DEVICE_UNFILTERED_FORMATS=126       formats without SAMPLED_IMAGE_FILTER_LINEAR
//   ORBEL_TEST_DEVICE_EXTENSIONS_LEFT_OUT=VK_KHR_swapchain_mutable_format,...
//   ORBEL_TEST_DEVICE_LIMITS=minUniformBufferOffsetAlignment=256,minStorageBufferOffsetAlignment=256
//                                                  the device's limits of these names
//   ORBEL_TEST_DEVICE_STALE_ACQUISITIONS=20/50     of every 50 acquisitions, the last 20 report
//                                                  VK_ERROR_OUT_OF_DATE_KHR
//   ORBEL_TEST_DEVICE_RECYCLED_PIPELINE_HANDLES=1  a pipeline made after one was destroyed gets
//                                                  the destroyed one's handle
// A value the layer cannot read fails instance creation (VK_ERROR_INITIALIZATION_FAILED).
//
// A test drives it while it runs through two exported functions (found with dlsym):
//   orbelTestDeviceStaleAcquisitions(n)   the next n acquisitions report VK_ERROR_OUT_OF_DATE_KHR
//   orbelTestDeviceSubmissions()          the queue submissions made so far
// An acquisition reported out of date is not passed down: nothing is acquired or signalled.
#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

// Plain C linkage keeps the function's name unmangled, so the loader and dlsym can look it up as
// written. Default visibility keeps it exported even where the library is built with hidden
// symbols.
#define ORBEL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char* kLayerName = "VK_LAYER_ORBEL_test_device";

// What the device lacks, as read from the environment.
struct Shortfalls {
  // An empty optional means that the device's own value is reported unchanged. The same holds for
  // the two alignments below.
  std::optional<uint32_t> apiVersion;
  std::vector<int> surfaceFormatsLeftOut;
  std::vector<int> unfilteredFormats;
  std::vector<std::string> extensionsLeftOut;
  std::optional<VkDeviceSize> minUniformBufferOffsetAlignment;
  std::optional<VkDeviceSize> minStorageBufferOffsetAlignment;
  uint32_t staleOf = 0;  // of every staleEvery acquisitions, the last staleOf are stale
  // Zero switches the pattern off; AcquireNextImageKHR tests for it before it divides by this
  // number.
  uint32_t staleEvery = 0;
  bool recycledPipelineHandles = false;
};

// Null text, which getenv returns for an unset variable, gives an empty list, so an unset setting
// equals an empty one. Empty parts are dropped: "126,,50" gives "126" and "50".
std::vector<std::string> split(const char* text, char separator) {
  std::vector<std::string> parts;
  if (!text) return parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// Takes digits only. strtoull alone would also accept leading spaces and a sign, and would stop
// silently at the first foreign character, so "12x" would pass as 12. `value` is left alone on
// failure.
bool readNumber(const std::string& text, unsigned long long& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

// Appends to `out`. When a part cannot be read, the numbers before it stay in the list, which does
// no harm because the whole instance creation fails then.
bool readNumbers(const char* name, std::vector<int>& out) {
  for (const std::string& part : split(std::getenv(name), ',')) {
    unsigned long long value = 0;
    if (!readNumber(part, value)) return false;
    out.push_back(static_cast<int>(value));
  }
  return true;
}

// Each item is a name and a number around the first '='. A name other than the two below is
// refused, so a misspelt limit fails the instance instead of leaving a test to run on an unchanged
// device.
bool readLimits(Shortfalls& s) {
  for (const std::string& item : split(std::getenv("ORBEL_TEST_DEVICE_LIMITS"), ',')) {
    const size_t equals = item.find('=');
    unsigned long long value = 0;
    if (equals == std::string::npos || !readNumber(item.substr(equals + 1), value)) return false;
    const std::string name = item.substr(0, equals);
    if (name == "minUniformBufferOffsetAlignment") {
      s.minUniformBufferOffsetAlignment = value;
    } else if (name == "minStorageBufferOffsetAlignment") {
      s.minStorageBufferOffsetAlignment = value;
    } else {
      return false;
    }
  }
  return true;
}

// Fills `s` from the environment and stops at the first setting that cannot be read. An unset
// variable leaves its default, which takes nothing away from the device.
bool readShortfalls(Shortfalls& s) {
  if (const char* version = std::getenv("ORBEL_TEST_DEVICE_API_VERSION")) {
    unsigned major = 0, minor = 0;
    // Both numbers are required: "1.2" gives major 1 and minor 2, while "1" alone fails. The patch
    // number is reported as 0.
    if (std::sscanf(version, "%u.%u", &major, &minor) != 2) return false;
    s.apiVersion = VK_MAKE_API_VERSION(0, major, minor, 0);
  }
  if (const char* stale = std::getenv("ORBEL_TEST_DEVICE_STALE_ACQUISITIONS")) {
    // More stale acquisitions than the period holds are refused, because AcquireNextImageKHR
    // subtracts the first from the second in unsigned arithmetic, which would wrap. Equal numbers
    // such as 50/50 are allowed and make every acquisition stale.
    if (std::sscanf(stale, "%u/%u", &s.staleOf, &s.staleEvery) != 2 || s.staleOf > s.staleEvery) return false;
  }
  const char* recycled = std::getenv("ORBEL_TEST_DEVICE_RECYCLED_PIPELINE_HANDLES");
  s.recycledPipelineHandles = recycled && std::strcmp(recycled, "1") == 0;
  s.extensionsLeftOut = split(std::getenv("ORBEL_TEST_DEVICE_EXTENSIONS_LEFT_OUT"), ',');
  return readNumbers("ORBEL_TEST_DEVICE_SURFACE_FORMATS_LEFT_OUT", s.surfaceFormatsLeftOut) &&
         readNumbers("ORBEL_TEST_DEVICE_UNFILTERED_FORMATS", s.unfilteredFormats) && readLimits(s);
}

bool holds(const std::vector<int>& list, int value) { return std::find(list.begin(), list.end(), value) != list.end(); }

// A dispatchable Vulkan handle points to an object whose first word is the loader's dispatch table
// pointer. A physical device shares that pointer with its instance, and a queue or command buffer
// shares it with its device, so one key finds the record from any of them. Handles that are not
// dispatchable, such as VkPipeline, must not be passed here.
template <typename T>
void* dispatchKey(T handle) {
  return *reinterpret_cast<void**>(handle);
}

// The record of one instance, from CreateInstance to DestroyInstance. The pointers lead to the
// next layer down or the driver; `next` serves the names this layer does not answer itself.
struct InstanceData {
  Shortfalls shortfalls;
  PFN_vkGetInstanceProcAddr next = nullptr;
  PFN_vkDestroyInstance DestroyInstance = nullptr;
  PFN_vkGetPhysicalDeviceProperties GetPhysicalDeviceProperties = nullptr;
  PFN_vkGetPhysicalDeviceProperties2 GetPhysicalDeviceProperties2 = nullptr;
  PFN_vkGetPhysicalDeviceFormatProperties GetPhysicalDeviceFormatProperties = nullptr;
  PFN_vkGetPhysicalDeviceFormatProperties2 GetPhysicalDeviceFormatProperties2 = nullptr;
  PFN_vkGetPhysicalDeviceSurfaceFormatsKHR GetPhysicalDeviceSurfaceFormatsKHR = nullptr;
  PFN_vkEnumerateDeviceExtensionProperties EnumerateDeviceExtensionProperties = nullptr;
};

struct DeviceData {
  // A copy of the instance's settings, so that calls on a device need not look up the instance.
  Shortfalls shortfalls;
  PFN_vkGetDeviceProcAddr next = nullptr;
  PFN_vkDestroyDevice DestroyDevice = nullptr;
  PFN_vkAcquireNextImageKHR AcquireNextImageKHR = nullptr;
  PFN_vkQueueSubmit QueueSubmit = nullptr;
  PFN_vkCreateGraphicsPipelines CreateGraphicsPipelines = nullptr;
  PFN_vkDestroyPipeline DestroyPipeline = nullptr;
  PFN_vkCmdBindPipeline CmdBindPipeline = nullptr;
  // Counts the stale acquisitions as well as those passed down, so that the pattern moves on
  // through its stale stretch and out of it again.
  uint64_t acquisitions = 0;
  // With recycled pipeline handles: the handle the layer gave out to the driver's pipeline,
  // and the handles free again, the last freed first.
  std::unordered_map<uint64_t, VkPipeline> pipelines;
  std::vector<uint64_t> freeHandles;
  // Starts at 1 because 0 is VK_NULL_HANDLE. It grows only when no freed handle is waiting.
  uint64_t nextHandle = 1;
};

// Guards the two maps and the pipeline tables inside DeviceData. It is not recursive: code that
// holds it must not call instanceOf, deviceOf or driverPipeline, which lock it themselves.
std::mutex mutex;
std::unordered_map<void*, InstanceData> instances;
std::unordered_map<void*, DeviceData> devices;
// Shared by all devices in the process, as is the count of submissions, because the exported
// functions that use them take no device.
std::atomic<uint32_t> staleAcquisitionsAsked{0};
std::atomic<uint64_t> submissions{0};

// The reference is used after the lock is gone. That works because an unordered_map keeps its
// elements in place when others are added or removed; it ends when this instance's own record is
// erased. A key that was not stored makes at() throw.
InstanceData& instanceOf(void* key) {
  std::lock_guard<std::mutex> lock(mutex);
  return instances.at(key);
}

// The same terms as instanceOf: the reference holds until DestroyDevice erases the record.
DeviceData& deviceOf(void* key) {
  std::lock_guard<std::mutex> lock(mutex);
  return devices.at(key);
}

// The settings replace the device's values without comparing them, so a test can ask for a larger
// alignment or for an older version alike.
void lessenProperties(const Shortfalls& s, VkPhysicalDeviceProperties& p) {
  if (s.apiVersion) p.apiVersion = *s.apiVersion;
  if (s.minUniformBufferOffsetAlignment) p.limits.minUniformBufferOffsetAlignment = *s.minUniformBufferOffsetAlignment;
  if (s.minStorageBufferOffsetAlignment) p.limits.minStorageBufferOffsetAlignment = *s.minStorageBufferOffsetAlignment;
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceProperties(VkPhysicalDevice physicalDevice,
                                                       VkPhysicalDeviceProperties* properties) {
  InstanceData& instance = instanceOf(dispatchKey(physicalDevice));
  // The call down comes first because it fills the whole structure and would overwrite values set
  // before it.
  instance.GetPhysicalDeviceProperties(physicalDevice, properties);
  lessenProperties(instance.shortfalls, *properties);
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceProperties2(VkPhysicalDevice physicalDevice,
                                                        VkPhysicalDeviceProperties2* properties) {
  InstanceData& instance = instanceOf(dispatchKey(physicalDevice));
  instance.GetPhysicalDeviceProperties2(physicalDevice, properties);
  // The older structure is embedded in the newer one, so the same function changes both and the
  // two queries agree.
  lessenProperties(instance.shortfalls, properties->properties);
}

// Clears the linear filter bit for both tilings and nothing else: a listed format can still be
// sampled if the device allows it, but without linear filtering.
void lessenFormat(const Shortfalls& s, VkFormat format, VkFormatProperties& p) {
  if (!holds(s.unfilteredFormats, static_cast<int>(format))) return;
  p.linearTilingFeatures &= ~VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
  p.optimalTilingFeatures &= ~VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceFormatProperties(VkPhysicalDevice physicalDevice, VkFormat format,
                                                             VkFormatProperties* properties) {
  InstanceData& instance = instanceOf(dispatchKey(physicalDevice));
  instance.GetPhysicalDeviceFormatProperties(physicalDevice, format, properties);
  lessenFormat(instance.shortfalls, format, *properties);
}

// The validation layer reads the 64-bit feature flags of Vulkan 1.3 too.
VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceFormatProperties2(VkPhysicalDevice physicalDevice, VkFormat format,
                                                              VkFormatProperties2* properties) {
  InstanceData& instance = instanceOf(dispatchKey(physicalDevice));
  instance.GetPhysicalDeviceFormatProperties2(physicalDevice, format, properties);
  lessenFormat(instance.shortfalls, format, properties->formatProperties);
  if (!holds(instance.shortfalls.unfilteredFormats, static_cast<int>(format))) return;
  // A caller may chain a structure that repeats the features as 64-bit flags. The bit has to go
  // there too, or one query would give two contradictory answers about the same format. Other
  // structures in the chain are passed over.
  for (auto* next = static_cast<VkBaseOutStructure*>(properties->pNext); next; next = next->pNext) {
    if (next->sType != VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_3) continue;
    auto* flags = reinterpret_cast<VkFormatProperties3*>(next);
    flags->linearTilingFeatures &= ~VK_FORMAT_FEATURE_2_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
    flags->optimalTilingFeatures &= ~VK_FORMAT_FEATURE_2_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
  }
}

// Fills a caller's array the way Vulkan's enumerations do: the count alone when `out` is
// null, otherwise as many as fit, VK_INCOMPLETE when not all did.
template <typename T>
VkResult enumerate(const std::vector<T>& all, uint32_t* count, T* out) {
  if (!out) {
    *count = static_cast<uint32_t>(all.size());
    return VK_SUCCESS;
  }
  // `*count` is the room in the caller's array on the way in and the number written on the way
  // out. With 5 elements and room for 3, 3 are copied, the count stays 3 and the result is
  // VK_INCOMPLETE; with room for 8, the count becomes 5.
  const uint32_t written = std::min<uint32_t>(*count, static_cast<uint32_t>(all.size()));
  std::copy(all.begin(), all.begin() + written, out);
  *count = written;
  return written < all.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

// Fetches the full list into a vector of its own, filters it and answers the caller from that. The
// caller's count cannot be passed down, since the numbers there include the formats left out. The
// count query and the array query go through the same filter, so their numbers match.
VKAPI_ATTR VkResult VKAPI_CALL GetPhysicalDeviceSurfaceFormatsKHR(VkPhysicalDevice physicalDevice, VkSurfaceKHR surface,
                                                                  uint32_t* count, VkSurfaceFormatKHR* formats) {
  InstanceData& instance = instanceOf(dispatchKey(physicalDevice));
  uint32_t offered = 0;
  VkResult result = instance.GetPhysicalDeviceSurfaceFormatsKHR(physicalDevice, surface, &offered, nullptr);
  if (result != VK_SUCCESS) return result;
  std::vector<VkSurfaceFormatKHR> all(offered);
  result = instance.GetPhysicalDeviceSurfaceFormatsKHR(physicalDevice, surface, &offered, all.data());
  // Only negative results are errors. VK_INCOMPLETE is positive and can occur if the list grew
  // between the two calls; the formats received are used then.
  if (result < 0) return result;
  // The second call may return fewer than the first announced; the entries it did not fill are cut
  // off.
  all.resize(offered);
  // Compares the format alone, so a format left out disappears with every colour space it was
  // offered in.
  std::erase_if(all, [&](const VkSurfaceFormatKHR& f) {
    return holds(instance.shortfalls.surfaceFormatsLeftOut, static_cast<int>(f.format));
  });
  return enumerate(all, count, formats);
}

VKAPI_ATTR VkResult VKAPI_CALL EnumerateDeviceExtensionProperties(VkPhysicalDevice physicalDevice,
                                                                  const char* layerName, uint32_t* count,
                                                                  VkExtensionProperties* properties) {
  // A query for this layer's own extensions is answered with none. Queries for the device, with a
  // null name, or for another layer go down and are filtered.
  if (layerName && std::strcmp(layerName, kLayerName) == 0) {
    *count = 0;
    return VK_SUCCESS;
  }
  InstanceData& instance = instanceOf(dispatchKey(physicalDevice));
  uint32_t offered = 0;
  VkResult result = instance.EnumerateDeviceExtensionProperties(physicalDevice, layerName, &offered, nullptr);
  if (result != VK_SUCCESS) return result;
  std::vector<VkExtensionProperties> all(offered);
  result = instance.EnumerateDeviceExtensionProperties(physicalDevice, layerName, &offered, all.data());
  if (result < 0) return result;
  all.resize(offered);
  const std::vector<std::string>& leftOut = instance.shortfalls.extensionsLeftOut;
  std::erase_if(all, [&](const VkExtensionProperties& e) {
    // The whole name has to match: a listed prefix of an extension's name removes nothing.
    return std::find(leftOut.begin(), leftOut.end(), e.extensionName) != leftOut.end();
  });
  return enumerate(all, count, properties);
}

VKAPI_ATTR VkResult VKAPI_CALL AcquireNextImageKHR(VkDevice device, VkSwapchainKHR swapchain, uint64_t timeout,
                                                   VkSemaphore semaphore, VkFence fence, uint32_t* imageIndex) {
  DeviceData& data = deviceOf(dispatchKey(device));
  const uint64_t number = data.acquisitions++;
  const Shortfalls& s = data.shortfalls;
  // With 20/50, numbers 0 to 29 pass and 30 to 49 are stale, since 50 - 20 = 30; number 50 starts
  // the next round. The test for zero must come first, as the remainder by zero is undefined.
  bool stale = s.staleEvery != 0 && number % s.staleEvery >= s.staleEvery - s.staleOf;
  // Uses up one of the stale acquisitions a test asked for, unless the pattern already made this
  // one stale. A failed exchange reloads `asked`, and the loop ends at zero, so threads acquiring
  // at once cannot take the count below zero.
  for (uint32_t asked = staleAcquisitionsAsked.load(); asked > 0 && !stale;) {
    stale = staleAcquisitionsAsked.compare_exchange_weak(asked, asked - 1);
  }
  if (stale) return VK_ERROR_OUT_OF_DATE_KHR;
  return data.AcquireNextImageKHR(device, swapchain, timeout, semaphore, fence, imageIndex);
}

VKAPI_ATTR VkResult VKAPI_CALL QueueSubmit(VkQueue queue, uint32_t count, const VkSubmitInfo* submits, VkFence fence) {
  // Counts calls, whatever the number of batches in `submits`, and counts them before the driver
  // answers, so a failed submission is included.
  ++submissions;
  return deviceOf(dispatchKey(queue)).QueueSubmit(queue, count, submits, fence);
}

// The driver makes the pipelines, then each handle in the caller's array is replaced by a small
// number of the layer's own. Drivers choose handles freely; this makes their reuse certain, so a
// cache keyed by pipeline handle can be tested against it.
VKAPI_ATTR VkResult VKAPI_CALL CreateGraphicsPipelines(VkDevice device, VkPipelineCache cache, uint32_t count,
                                                       const VkGraphicsPipelineCreateInfo* infos,
                                                       const VkAllocationCallbacks* allocator, VkPipeline* pipelines) {
  DeviceData& data = deviceOf(dispatchKey(device));
  const VkResult result = data.CreateGraphicsPipelines(device, cache, count, infos, allocator, pipelines);
  std::lock_guard<std::mutex> lock(mutex);
  for (uint32_t i = 0; i < count; ++i) {
    // A pipeline that could not be made is null and stays null. The loop runs even when `result`
    // is an error, because others of the same batch may exist and need their numbers.
    if (pipelines[i] == VK_NULL_HANDLE) continue;
    uint64_t handle = data.nextHandle;
    if (data.freeHandles.empty()) {
      ++data.nextHandle;
    } else {
      // With 1 and 2 given out and 1 destroyed, the next pipeline is 1 again and the one after it
      // is 3.
      handle = data.freeHandles.back();
      data.freeHandles.pop_back();
    }
    data.pipelines[handle] = pipelines[i];
    pipelines[i] = reinterpret_cast<VkPipeline>(handle);
  }
  return result;
}

// Turns the number the caller knows into the driver's handle. It takes the lock itself, and at()
// throws for a number that is not in use.
VkPipeline driverPipeline(DeviceData& data, VkPipeline pipeline) {
  std::lock_guard<std::mutex> lock(mutex);
  return data.pipelines.at(reinterpret_cast<uint64_t>(pipeline));
}

VKAPI_ATTR void VKAPI_CALL DestroyPipeline(VkDevice device, VkPipeline pipeline,
                                           const VkAllocationCallbacks* allocator) {
  if (pipeline == VK_NULL_HANDLE) return;
  DeviceData& data = deviceOf(dispatchKey(device));
  // Looked up before the entry is erased, as the table is the only place that holds the driver's
  // handle.
  const VkPipeline own = driverPipeline(data, pipeline);
  {
    std::lock_guard<std::mutex> lock(mutex);
    data.pipelines.erase(reinterpret_cast<uint64_t>(pipeline));
    // Goes to the end of the list, from which CreateGraphicsPipelines takes the next handle. The
    // number may be given out again before the driver has destroyed the old pipeline; `own` keeps
    // the two apart.
    data.freeHandles.push_back(reinterpret_cast<uint64_t>(pipeline));
  }
  data.DestroyPipeline(device, own, allocator);
}

VKAPI_ATTR void VKAPI_CALL CmdBindPipeline(VkCommandBuffer commandBuffer, VkPipelineBindPoint bindPoint,
                                           VkPipeline pipeline) {
  DeviceData& data = deviceOf(dispatchKey(commandBuffer));
  // The number is translated while recording, so the command buffer holds the driver's handle and
  // a later reuse of the number does not change what was recorded.
  data.CmdBindPipeline(commandBuffer, bindPoint, driverPipeline(data, pipeline));
}

// Searches the pNext chain for the entry through which the loader tells a layer what lies below
// it. The loader uses the same sType for other messages, hence the test of `function` as well.
// Reading a foreign structure as T is limited to sType and pNext, with which every chained
// structure begins.
template <typename T>
const T* findLinkInfo(const void* chain, VkStructureType type) {
  for (auto* info = static_cast<const T*>(chain); info; info = static_cast<const T*>(info->pNext)) {
    if (info->sType == type && info->function == VK_LAYER_LINK_INFO) return info;
  }
  return nullptr;
}

VKAPI_ATTR VkResult VKAPI_CALL CreateInstance(const VkInstanceCreateInfo* info, const VkAllocationCallbacks* allocator,
                                              VkInstance* instance) {
  auto* link = const_cast<VkLayerInstanceCreateInfo*>(
      findLinkInfo<VkLayerInstanceCreateInfo>(info->pNext, VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO));
  if (!link) return VK_ERROR_INITIALIZATION_FAILED;
  Shortfalls shortfalls;
  // Read before the call down, so that a bad setting fails while there is no instance yet that
  // would have to be destroyed.
  if (!readShortfalls(shortfalls)) {
    std::fprintf(stderr, "%s: a setting of ORBEL_TEST_DEVICE_* cannot be read\n", kLayerName);
    return VK_ERROR_INITIALIZATION_FAILED;
  }
  const PFN_vkGetInstanceProcAddr next = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
  // Moves the shared link on to the next layer, which reads it in the same way. Without this step
  // the layer below would find its own entry and call itself. `next` has to be taken from the link
  // before.
  link->u.pLayerInfo = link->u.pLayerInfo->pNext;
  // No instance exists yet, so this is asked with a null handle; the other functions are fetched
  // with the new instance afterwards.
  auto create = reinterpret_cast<PFN_vkCreateInstance>(next(VK_NULL_HANDLE, "vkCreateInstance"));
  const VkResult result = create(info, allocator, instance);
  if (result != VK_SUCCESS) return result;

  InstanceData data;
  data.shortfalls = std::move(shortfalls);
  data.next = next;
  auto get = [&](const char* name) { return next(*instance, name); };
  data.DestroyInstance = reinterpret_cast<PFN_vkDestroyInstance>(get("vkDestroyInstance"));
  data.GetPhysicalDeviceProperties =
      reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(get("vkGetPhysicalDeviceProperties"));
  data.GetPhysicalDeviceProperties2 =
      reinterpret_cast<PFN_vkGetPhysicalDeviceProperties2>(get("vkGetPhysicalDeviceProperties2"));
  data.GetPhysicalDeviceFormatProperties =
      reinterpret_cast<PFN_vkGetPhysicalDeviceFormatProperties>(get("vkGetPhysicalDeviceFormatProperties"));
  data.GetPhysicalDeviceFormatProperties2 =
      reinterpret_cast<PFN_vkGetPhysicalDeviceFormatProperties2>(get("vkGetPhysicalDeviceFormatProperties2"));
  data.GetPhysicalDeviceSurfaceFormatsKHR =
      reinterpret_cast<PFN_vkGetPhysicalDeviceSurfaceFormatsKHR>(get("vkGetPhysicalDeviceSurfaceFormatsKHR"));
  data.EnumerateDeviceExtensionProperties =
      reinterpret_cast<PFN_vkEnumerateDeviceExtensionProperties>(get("vkEnumerateDeviceExtensionProperties"));
  std::lock_guard<std::mutex> lock(mutex);
  // Filed under the dispatch key, which the instance's physical devices carry too. A record left
  // under the same key would be replaced.
  instances[dispatchKey(*instance)] = std::move(data);
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DestroyInstance(VkInstance instance, const VkAllocationCallbacks* allocator) {
  if (instance == VK_NULL_HANDLE) return;
  const PFN_vkDestroyInstance destroy = instanceOf(dispatchKey(instance)).DestroyInstance;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Erased before the call down: the key is read from the instance's memory, which is gone
    // afterwards, and a new instance might then receive the same key. The function pointer was
    // copied out above because it goes with the record.
    instances.erase(dispatchKey(instance));
  }
  destroy(instance, allocator);
}

VKAPI_ATTR VkResult VKAPI_CALL CreateDevice(VkPhysicalDevice physicalDevice, const VkDeviceCreateInfo* info,
                                            const VkAllocationCallbacks* allocator, VkDevice* device) {
  auto* link = const_cast<VkLayerDeviceCreateInfo*>(
      findLinkInfo<VkLayerDeviceCreateInfo>(info->pNext, VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO));
  if (!link) return VK_ERROR_INITIALIZATION_FAILED;
  const PFN_vkGetInstanceProcAddr nextInstance = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
  const PFN_vkGetDeviceProcAddr next = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;
  // Advanced for the layer below, as in CreateInstance, after both of its pointers have been
  // taken.
  link->u.pLayerInfo = link->u.pLayerInfo->pNext;
  auto create = reinterpret_cast<PFN_vkCreateDevice>(nextInstance(VK_NULL_HANDLE, "vkCreateDevice"));
  const VkResult result = create(physicalDevice, info, allocator, device);
  if (result != VK_SUCCESS) return result;

  DeviceData data;
  // The settings come from the instance, not from the environment again, so a variable changed
  // after the instance was made has no effect on its devices.
  data.shortfalls = instanceOf(dispatchKey(physicalDevice)).shortfalls;
  data.next = next;
  auto get = [&](const char* name) { return next(*device, name); };
  data.DestroyDevice = reinterpret_cast<PFN_vkDestroyDevice>(get("vkDestroyDevice"));
  data.AcquireNextImageKHR = reinterpret_cast<PFN_vkAcquireNextImageKHR>(get("vkAcquireNextImageKHR"));
  data.QueueSubmit = reinterpret_cast<PFN_vkQueueSubmit>(get("vkQueueSubmit"));
  data.CreateGraphicsPipelines = reinterpret_cast<PFN_vkCreateGraphicsPipelines>(get("vkCreateGraphicsPipelines"));
  data.DestroyPipeline = reinterpret_cast<PFN_vkDestroyPipeline>(get("vkDestroyPipeline"));
  data.CmdBindPipeline = reinterpret_cast<PFN_vkCmdBindPipeline>(get("vkCmdBindPipeline"));
  std::lock_guard<std::mutex> lock(mutex);
  devices[dispatchKey(*device)] = std::move(data);
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DestroyDevice(VkDevice device, const VkAllocationCallbacks* allocator) {
  if (device == VK_NULL_HANDLE) return;
  const PFN_vkDestroyDevice destroy = deviceOf(dispatchKey(device)).DestroyDevice;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The same order as in DestroyInstance. The device's acquisition count and pipeline numbers go
    // with the record, while the process-wide count of submissions stays.
    devices.erase(dispatchKey(device));
  }
  destroy(device, allocator);
}

// Returns from the function it stands in, and expects a parameter called `wanted` there. The
// functions here bear Vulkan's names without the "vk", so one argument gives both the text to
// compare and the address.
#define ORBEL_OWN(name) \
  if (std::strcmp(wanted, "vk" #name) == 0) return reinterpret_cast<PFN_vkVoidFunction>(&name)
// The same under the name of the extension that became core.
#define ORBEL_OWN_KHR(name) \
  if (std::strcmp(wanted, "vk" #name "KHR") == 0) return reinterpret_cast<PFN_vkVoidFunction>(&name)

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice device, const char* wanted) {
  ORBEL_OWN(GetDeviceProcAddr);
  ORBEL_OWN(DestroyDevice);
  ORBEL_OWN(AcquireNextImageKHR);
  ORBEL_OWN(QueueSubmit);
  DeviceData& data = deviceOf(dispatchKey(device));
  // The three are answered together or not at all: a number made by the first means nothing to the
  // driver, so destroying and binding have to translate it. Without the setting, the driver's own
  // functions and handles are used directly.
  if (data.shortfalls.recycledPipelineHandles) {
    ORBEL_OWN(CreateGraphicsPipelines);
    ORBEL_OWN(DestroyPipeline);
    ORBEL_OWN(CmdBindPipeline);
  }
  return data.next(device, wanted);
}

// Own names come before the test for a null instance, since vkCreateInstance is asked for when
// there is none. Any other name needs an instance, through whose record the question is passed
// down.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetInstanceProcAddr(VkInstance instance, const char* wanted) {
  ORBEL_OWN(GetInstanceProcAddr);
  ORBEL_OWN(CreateInstance);
  ORBEL_OWN(DestroyInstance);
  ORBEL_OWN(CreateDevice);
  ORBEL_OWN(GetPhysicalDeviceProperties);
  ORBEL_OWN(GetPhysicalDeviceProperties2);
  ORBEL_OWN_KHR(GetPhysicalDeviceProperties2);
  ORBEL_OWN(GetPhysicalDeviceFormatProperties);
  ORBEL_OWN(GetPhysicalDeviceFormatProperties2);
  ORBEL_OWN_KHR(GetPhysicalDeviceFormatProperties2);
  ORBEL_OWN(GetPhysicalDeviceSurfaceFormatsKHR);
  ORBEL_OWN(EnumerateDeviceExtensionProperties);
  ORBEL_OWN(GetDeviceProcAddr);
  if (instance == VK_NULL_HANDLE) return nullptr;
  return instanceOf(dispatchKey(instance)).next(instance, wanted);
}

#undef ORBEL_OWN
#undef ORBEL_OWN_KHR

}  // namespace

ORBEL_EXPORT VKAPI_ATTR VkResult VKAPI_CALL vkNegotiateLoaderLayerInterfaceVersion(VkNegotiateLayerInterface* version) {
  if (version->sType != LAYER_NEGOTIATE_INTERFACE_STRUCT) return VK_ERROR_INITIALIZATION_FAILED;
  // Settles on the lower of what the loader offers and 2, the highest this layer speaks: an offer
  // of 5 becomes 2. The structure then hands the loader the entry points.
  version->loaderLayerInterfaceVersion = std::min<uint32_t>(version->loaderLayerInterfaceVersion, 2);
  version->pfnGetInstanceProcAddr = &GetInstanceProcAddr;
  version->pfnGetDeviceProcAddr = &GetDeviceProcAddr;
  // Null tells the loader that the layer brings no physical device functions of its own; those it
  // overrides are found through GetInstanceProcAddr.
  version->pfnGetPhysicalDeviceProcAddr = nullptr;
  return VK_SUCCESS;
}

// Replaces what is left of an earlier request instead of adding to it, so 0 cancels one.
ORBEL_EXPORT void orbelTestDeviceStaleAcquisitions(uint32_t count) { staleAcquisitionsAsked = count; }

// The count is not reset between tests or devices, so a test compares two readings.
ORBEL_EXPORT uint64_t orbelTestDeviceSubmissions() { return submissions.load(); }

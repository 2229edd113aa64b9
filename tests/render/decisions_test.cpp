// The renderer's pure decisions, from the tables of the device and memory-type choice, the
// swapchain, the frame road's barriers, the Context's pushes, the view mapping and the depth
// sampler's filter, and the pipeline builder's state (no device needed until build).
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/render/PipelineManager.h"
#include "engine/render/RenderDecisions.h"

using F = vk::Format;
using CS = vk::ColorSpaceKHR;
using PM = vk::PresentModeKHR;

// One physical device as the instance would describe it: its queue families (with
// presentation per family) and everything else the device search reads.
struct FakeDevice {
  // choose copies this over abilities.type, so a type set only in the abilities has no effect on
  // the search.
  vk::PhysicalDeviceType type;
  std::vector<vk::QueueFamilyProperties> families;
  // Needs an entry for each family: choose reads it with at(), and a missing entry throws
  // std::out_of_range, which is a logic_error and would slip past the handlers for
  // std::runtime_error below.
  std::vector<bool> present;  // per family
  DeviceAbilities abilities;  // the queue family is found by chooseQueueFamily
};

// The Vulkan structure starts with every feature off, and these three are the ones the tests take
// away again. A feature the renderer comes to need has to be turned on here as well, or every
// device built by able() becomes unsuitable.
vk::PhysicalDeviceFeatures fullFeatures() {
  vk::PhysicalDeviceFeatures features;
  features.fillModeNonSolid = VK_TRUE;
  features.tessellationShader = VK_TRUE;
  features.samplerAnisotropy = VK_TRUE;
  return features;
}

using FF = vk::FormatFeatureFlagBits;

// Everything the renderer needs, as lavapipe has it.
DeviceAbilities able(const char* name = "GPU") {
  DeviceAbilities device;
  device.name = name;
  // The arguments are variant, major, minor and patch. Only major and minor reach the refusal
  // messages: 1.2.231 is reported as "it has 1.2".
  device.apiVersion = VK_MAKE_API_VERSION(0, 1, 3, 255);
  device.features = fullFeatures();
  device.dynamicRendering = true;
  device.descriptorBindingPartiallyBound = true;
  device.swapchainExtension = true;
  // More than the 6 sets that the refusal message asks for, so that a test has to lower it on
  // purpose to make the device fail.
  device.maxBoundDescriptorSets = 8;
  // The first two flags are needs; linear filtering is not. A device without it still has no
  // shortcomings, and depthFiltering then falls back to nearest.
  device.depthFormatFeatures = FF::eDepthStencilAttachment | FF::eSampledImage | FF::eSampledImageFilterLinear;
  // Any index other than 0xFFFFFFFF counts as a family found, so a device from able() can go
  // straight to deviceShortcomings. In a search, choose replaces the value with what
  // chooseQueueFamily returns.
  device.queueFamily = 0;
  return device;
}

vk::QueueFamilyProperties family(vk::QueueFlags flags) {
  vk::QueueFamilyProperties properties;
  properties.queueFlags = flags;
  properties.queueCount = 1;
  return properties;
}

using PT = vk::PhysicalDeviceType;
using Q = vk::QueueFlagBits;

// A suitable device: a transfer-only family first, then a graphics family that presents.
FakeDevice suitable(PT type, const char* name = "GPU") {
  // Graphics sits on family 1 while able() says 0, so an expected queue family of 1 also shows
  // that the family found by the search was carried into the choice.
  return {type, {family(Q::eTransfer), family(Q::eGraphics | Q::eCompute)}, {true, true}, able(name)};
}

// Runs the device search over `devices` as the renderer does; `examined` gets the devices
// looked at, in order.
DeviceChoice choose(const std::vector<FakeDevice>& devices, std::vector<size_t>& examined) {
  return chooseDevice(devices.size(), [&](size_t i) {
    examined.push_back(i);
    const FakeDevice& d = devices[i];
    // The fakes are const and one table row may be searched again, so the type and the queue
    // family are filled into a copy.
    DeviceAbilities abilities = d.abilities;
    abilities.type = d.type;
    // Presentation is looked up per family index. When no family has graphics and also presents,
    // this becomes 0xFFFFFFFF, which deviceShortcomings turns into the text about the missing
    // queue family.
    abilities.queueFamily =
        chooseQueueFamily(d.families, Q::eGraphics, [&](uint32_t f) { return static_cast<bool>(d.present.at(f)); });
    return abilities;
  });
}

// A suitable device that is not discrete is only remembered, and a later suitable one replaces it;
// a suitable discrete GPU is taken and stops the search. With integrated, discrete, integrated the
// answer is therefore device 1, and device 2 is not examined.
TEST(DeviceChoice, FirstDiscreteGpuElseTheLastSuitableDevice) {
  // Each device changed here lacks one single need, so a row in which it is passed over shows that
  // this need alone is enough to rule it out.
  FakeDevice noAnisotropy = suitable(PT::eDiscreteGpu);
  noAnisotropy.abilities.features.samplerAnisotropy = VK_FALSE;
  FakeDevice noWireframe = suitable(PT::eDiscreteGpu);
  noWireframe.abilities.features.fillModeNonSolid = VK_FALSE;
  FakeDevice noTessellation = suitable(PT::eIntegratedGpu);
  noTessellation.abilities.features.tessellationShader = VK_FALSE;
  FakeDevice vulkan12 = suitable(PT::eDiscreteGpu);
  vulkan12.abilities.apiVersion = VK_MAKE_API_VERSION(0, 1, 2, 197);
  FakeDevice fourSets = suitable(PT::eDiscreteGpu);
  fourSets.abilities.maxBoundDescriptorSets = 4;
  // Its graphics family cannot present and the family that presents has no graphics.
  const FakeDevice splitFamilies{PT::eDiscreteGpu, {family(Q::eGraphics), family(Q::eCompute)}, {false, true}, able()};
  // Graphics on family 2 only, behind two that lack it.
  const FakeDevice laterFamily{PT::eIntegratedGpu,
                               {family(Q::eCompute), family(Q::eTransfer), family(Q::eGraphics)},
                               {true, true, true},
                               able()};
  struct Case {
    const char* what;
    std::vector<FakeDevice> devices;
    size_t device;
    uint32_t queueFamily;
    // The indices the search should ask about, in order. A device missing from the end means that
    // the search stopped early.
    std::vector<size_t> examined;
  };
  // Devices from suitable() have graphics on family 1, so that is the queue family expected in
  // every row but the first, where laterFamily wins with family 2.
  const Case cases[] = {
      {"two integrated GPUs: the second", {suitable(PT::eIntegratedGpu), laterFamily}, 1, 2, {0, 1}},
      {"a discrete GPU ends the search",
       {suitable(PT::eIntegratedGpu), suitable(PT::eDiscreteGpu), suitable(PT::eIntegratedGpu)},
       1,
       1,
       {0, 1}},
      {"a discrete GPU listed first is the only one examined",
       {suitable(PT::eDiscreteGpu), suitable(PT::eDiscreteGpu)},
       0,
       1,
       {0}},
      {"an unsuitable discrete GPU does not end the search",
       {noAnisotropy, suitable(PT::eCpu), noWireframe},
       1,
       1,
       {0, 1, 2}},
      {"a suitable device before an unsuitable one", {suitable(PT::eIntegratedGpu), noTessellation}, 0, 1, {0, 1}},
      {"graphics and presentation on different families", {splitFamilies, suitable(PT::eVirtualGpu)}, 1, 1, {0, 1}},
      {"a discrete GPU of Vulkan 1.2 is passed over", {vulkan12, suitable(PT::eCpu)}, 1, 1, {0, 1}},
      {"a discrete GPU binding four sets is passed over", {suitable(PT::eIntegratedGpu), fourSets}, 0, 1, {0, 1}},
  };
  for (const Case& c : cases) {
    // choose only appends, so each case needs an empty list.
    std::vector<size_t> examined;
    const DeviceChoice choice = choose(c.devices, examined);
    EXPECT_EQ(choice.device, c.device) << c.what;
    EXPECT_EQ(choice.queueFamily, c.queueFamily) << c.what;
    // choice.examined is a count kept by the search itself; the local list holds the indices the
    // callback was really given. Both have to agree with the table.
    EXPECT_EQ(choice.examined, c.examined.size()) << c.what;
    EXPECT_EQ(examined, c.examined) << c.what;
  }
}

// The message lists the devices in search order, separated by "; ", and the needs of one device
// separated by ", ". An empty device list has a text of its own, so that it can be told from
// devices that were all turned down.
TEST(DeviceChoice, NoSuitableDeviceIsRefusedNamingWhatEachDeviceLacks) {
  FakeDevice noAnisotropy = suitable(PT::eIntegratedGpu, "Integrated");
  noAnisotropy.abilities.features.samplerAnisotropy = VK_FALSE;
  FakeDevice noPresent = suitable(PT::eDiscreteGpu, "Headless");
  // The graphics family is still there but cannot present. The message is the same as for a device
  // without graphics or without any family, because the need is one family that does both.
  noPresent.present = {false, false};
  const FakeDevice computeOnly{PT::eDiscreteGpu, {family(Q::eCompute)}, {true}, able("Compute")};
  const FakeDevice noFamilies{PT::eDiscreteGpu, {}, {}, able("Empty")};
  // What a driver of Vulkan 1.2 reports, with a stricter limit: the features of 1.3 are not
  // read from it, so they are not said.
  FakeDevice old = suitable(PT::eDiscreteGpu, "Old");
  old.abilities.apiVersion = VK_MAKE_API_VERSION(0, 1, 2, 0);
  old.abilities.dynamicRendering = false;
  old.abilities.descriptorBindingPartiallyBound = false;
  // Unlike the two features switched off above, this limit is still reported for an old device, so
  // the expected text for it names the API level and the sets and nothing else.
  old.abilities.maxBoundDescriptorSets = 4;
  struct Case {
    std::vector<FakeDevice> devices;
    const char* message;
  };
  const Case cases[] = {
      {{}, "Can't find a suitable device: the driver lists no device"},
      {{noAnisotropy}, "Can't find a suitable device: Integrated lacks samplerAnisotropy"},
      {{noPresent, computeOnly, noFamilies},
       "Can't find a suitable device: Headless lacks a queue family with graphics that presents to the window; "
       "Compute lacks a queue family with graphics that presents to the window; Empty lacks a queue family with "
       "graphics that presents to the window"},
      {{old},
       "Can't find a suitable device: Old lacks Vulkan 1.3 (it has 1.2), maxBoundDescriptorSets of 6 (it has 4)"},
  };
  for (const Case& c : cases) {
    std::vector<size_t> examined;
    try {
      // Has to throw; coming back from this call is the failure that the next line records.
      choose(c.devices, examined);
      ADD_FAILURE() << c.message << ": a device was chosen";
    } catch (const std::runtime_error& error) {
      // Both sides are C strings, so the texts are compared with STREQ; EXPECT_EQ would compare
      // the two pointers.
      EXPECT_STREQ(error.what(), c.message);
    }
    // Without a suitable device nothing may end the search early, so every device must have been
    // asked, and none for the empty list.
    EXPECT_EQ(examined.size(), c.devices.size());
  }
}

// Each thing the renderer needs, taken away from a device that has all of them.
TEST(DeviceChoice, ShortcomingsNameEachNeedTheDeviceLacksInOrder) {
  using Change = void (*)(DeviceAbilities&);
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing. Each
    // gets a device with every need met and breaks what its row is about.
    Change change;
    std::vector<std::string> lacks;
  };
  const Case cases[] = {
      {"everything", [](DeviceAbilities&) {}, {}},
      {"a newer Vulkan", [](DeviceAbilities& d) { d.apiVersion = VK_MAKE_API_VERSION(0, 1, 4, 0); }, {}},
      {"Vulkan 1.2",
       [](DeviceAbilities& d) { d.apiVersion = VK_MAKE_API_VERSION(0, 1, 2, 231); },
       {"Vulkan 1.3 (it has 1.2)"}},
      {"Vulkan 1.1 without the features of 1.3",
       [](DeviceAbilities& d) {
         // With an API level below 1.3 the two missing features are left out of the list, so the
         // single expected entry is the API level.
         d.apiVersion = VK_MAKE_API_VERSION(0, 1, 1, 0);
         d.dynamicRendering = d.descriptorBindingPartiallyBound = false;
       },
       {"Vulkan 1.3 (it has 1.1)"}},
      {"no tessellation, no wireframes",
       [](DeviceAbilities& d) { d.features.tessellationShader = d.features.fillModeNonSolid = VK_FALSE; },
       {"tessellationShader", "fillModeNonSolid"}},
      {"no dynamic rendering", [](DeviceAbilities& d) { d.dynamicRendering = false; }, {"dynamicRendering"}},
      {"no partially bound sets",
       [](DeviceAbilities& d) { d.descriptorBindingPartiallyBound = false; },
       {"descriptorBindingPartiallyBound"}},
      {"no swapchain", [](DeviceAbilities& d) { d.swapchainExtension = false; }, {"VK_KHR_swapchain"}},
      {"the guaranteed four sets",
       [](DeviceAbilities& d) { d.maxBoundDescriptorSets = 4; },
       {"maxBoundDescriptorSets of 6 (it has 4)"}},
      {"exactly the sets needed", [](DeviceAbilities& d) { d.maxBoundDescriptorSets = kMaxBoundDescriptorSets; }, {}},
      {"depth that cannot be sampled",
       [](DeviceAbilities& d) { d.depthFormatFeatures = FF::eDepthStencilAttachment | FF::eSampledImageFilterLinear; },
       {"D32_SFLOAT depth attachments that can be sampled"}},
      {"no depth attachment",
       [](DeviceAbilities& d) { d.depthFormatFeatures = FF::eSampledImage; },
       {"D32_SFLOAT depth attachments that can be sampled"}},
      {"depth without linear filtering",
       [](DeviceAbilities& d) { d.depthFormatFeatures = FF::eDepthStencilAttachment | FF::eSampledImage; },
       {}},
      {"no queue family",
       [](DeviceAbilities& d) { d.queueFamily = 0xFFFFFFFFu; },
       {"a queue family with graphics that presents to the window"}},
      {"several at once",
       [](DeviceAbilities& d) {
         // The changes are made in another order than the expected list: the family is removed
         // first but reported last. The order of the list belongs to deviceShortcomings, and the
         // refusal message relies on it.
         d.queueFamily = 0xFFFFFFFFu;
         d.features.samplerAnisotropy = VK_FALSE;
         d.apiVersion = VK_MAKE_API_VERSION(0, 1, 2, 0);
         d.swapchainExtension = false;
       },
       {"Vulkan 1.3 (it has 1.2)", "samplerAnisotropy", "VK_KHR_swapchain",
        "a queue family with graphics that presents to the window"}},
  };
  for (const Case& c : cases) {
    // A fresh device for each row, so that what one change takes away does not show up in the
    // next.
    DeviceAbilities device = able();
    c.change(device);
    EXPECT_EQ(deviceShortcomings(device), c.lacks) << c.what;
  }
}

// Family 0 has no graphics, so its presentation must not be asked for at all. Family 1 is asked
// and says no, family 2 is asked and says yes, which gives the recorded calls 1, 2 and the answer
// 2.
TEST(QueueFamily, PresentationIsAskedOnlyOfFamiliesWithTheFlags) {
  const std::vector<vk::QueueFamilyProperties> families = {family(Q::eCompute), family(Q::eGraphics),
                                                           family(Q::eGraphics | Q::eTransfer)};
  std::vector<uint32_t> asked;
  auto presentOnLast = [&](uint32_t f) {
    asked.push_back(f);
    return f == 2;
  };
  EXPECT_EQ(chooseQueueFamily(families, Q::eGraphics, presentOnLast), 2u);
  EXPECT_EQ(asked, (std::vector<uint32_t>{1, 2}));
  // Without presentation the first family with every flag.
  EXPECT_EQ(chooseQueueFamily(families, Q::eGraphics, {}), 1u);
  // All the flags asked for must be on one family: family 1 has graphics but no transfer, so
  // family 2 is the answer.
  EXPECT_EQ(chooseQueueFamily(families, Q::eGraphics | Q::eTransfer, {}), 2u);
  // 0xFFFFFFFF means that no family fits, whether because none has the flag or, as in the next
  // line, because there are no families. It is a return value, not an exception; the refusal comes
  // later, from the device choice.
  EXPECT_EQ(chooseQueueFamily(families, Q::eSparseBinding, {}), 0xFFFFFFFFu);
  EXPECT_EQ(chooseQueueFamily({}, Q::eGraphics, {}), 0xFFFFFFFFu);
}

TEST(MemoryType, LowestAllowedTypeWithEveryRequiredProperty) {
  using M = vk::MemoryPropertyFlagBits;
  vk::PhysicalDeviceMemoryProperties memory;
  // The position in this array is the memory type's index. Types 2 and 3 are both host visible and
  // coherent, and types 0 and 3 are both device local, so the rows can show that the lowest
  // allowed index wins.
  const vk::MemoryPropertyFlags types[] = {M::eDeviceLocal, M::eHostVisible, M::eHostVisible | M::eHostCoherent,
                                           M::eDeviceLocal | M::eHostVisible | M::eHostCoherent};
  memory.memoryTypeCount = 4;
  for (uint32_t i = 0; i < 4; ++i) memory.memoryTypes[i].propertyFlags = types[i];
  // A type past the reported count is not looked at.
  memory.memoryTypes[4].propertyFlags = M::eLazilyAllocated;
  const vk::MemoryPropertyFlags hostCoherent = M::eHostVisible | M::eHostCoherent;
  struct Case {
    // Bit i set means that type i may be used. 0b1011 clears bit 2, so a host coherent request
    // goes to type 3 although type 2 has the properties too.
    uint32_t typeBits;
    vk::MemoryPropertyFlags required;
    uint32_t expected;  // 0xFFFFFFFF: refused
  };
  // The fifth and sixth rows fail because the allowed types lack the properties or no type is
  // allowed; 0b10000 allows only the type past the count. In the last row nothing is required, so
  // type 0 already fits.
  const Case cases[] = {
      {0b1111, hostCoherent, 2},
      {0b1011, hostCoherent, 3},  // type 2 not allowed
      {0b1111, M::eDeviceLocal, 0},
      {0b1110, M::eDeviceLocal, 3},
      {0b0011, hostCoherent, 0xFFFFFFFFu},
      {0, M::eDeviceLocal, 0xFFFFFFFFu},
      {0b10000, M::eLazilyAllocated, 0xFFFFFFFFu},
      {0xFFFFFFFFu, {}, 0},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.typeBits) + " " + vk::to_string(c.required);
    if (c.expected != 0xFFFFFFFFu) {
      EXPECT_EQ(findMemoryType(memory, c.typeBits, c.required), c.expected) << what;
      continue;
    }
    try {
      // Failure is an exception and not a sentinel index, so a caller cannot go on to allocate
      // with a wrong type.
      findMemoryType(memory, c.typeBits, c.required);
      ADD_FAILURE() << what << ": a type was found";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Couldn't find memory type!") << what;
    }
  }
  // A device without memory types.
  EXPECT_THROW(findMemoryType(vk::PhysicalDeviceMemoryProperties{}, 0xFFFFFFFFu, {}), std::runtime_error);
}

TEST(ViewComponents, OneChannelColourImagesReadAsGrey) {
  using C = vk::ComponentSwizzle;
  using Asp = vk::ImageAspectFlagBits;
  // Red is repeated in green and blue, and alpha is fixed at one. Read through an identity
  // mapping, a one-channel image would have zero in green and blue and look red.
  const vk::ComponentMapping grey(C::eR, C::eR, C::eR, C::eOne);
  // A default ComponentMapping is identity in all four channels.
  const vk::ComponentMapping identity;
  EXPECT_EQ(viewComponents(F::eR8Unorm, Asp::eColor), grey);
  EXPECT_EQ(viewComponents(F::eR8Srgb, Asp::eColor), grey);
  EXPECT_EQ(viewComponents(F::eR16Sfloat, Asp::eColor), grey);
  EXPECT_EQ(viewComponents(F::eR8G8Unorm, Asp::eColor), identity);
  EXPECT_EQ(viewComponents(F::eR8G8B8A8Srgb, Asp::eColor), identity);
  EXPECT_EQ(viewComponents(F::eB8G8R8A8Srgb, Asp::eColor), identity);
  // The shadow map and the depth images are read as they are.
  EXPECT_EQ(viewComponents(F::eD32Sfloat, Asp::eDepth), identity);
  // An undefined format is not an error here; it gets the plain mapping like any format that is
  // not one-channel colour.
  EXPECT_EQ(viewComponents(F::eUndefined, Asp::eColor), identity);
}

// The shaders write linear colour, so the images must be drawn through an sRGB format: one
// the surface offers, else an sRGB view of a UNORM one where the device can make such views.
// The shadow map is read through a sampler: filtered linearly only where its format allows.
TEST(DepthFiltering, LinearOnlyWhereTheFormatFiltersLinearly) {
  using Fi = vk::Filter;
  using M = vk::SamplerMipmapMode;
  struct Case {
    vk::FormatFeatureFlags features;
    Fi filter;
    M mipmapMode;
  };
  // Only the linear filter flag decides: the second row has it alone and is filtered linearly,
  // while the min/max flag in the fourth row does not stand in for it. Vulkan does not allow
  // linear filtering on a format without that flag, so the filter and the mipmap mode both drop to
  // nearest.
  const Case cases[] = {
      {FF::eDepthStencilAttachment | FF::eSampledImage | FF::eSampledImageFilterLinear, Fi::eLinear, M::eLinear},
      {FF::eSampledImageFilterLinear, Fi::eLinear, M::eLinear},
      {FF::eDepthStencilAttachment | FF::eSampledImage, Fi::eNearest, M::eNearest},
      {FF::eDepthStencilAttachment | FF::eSampledImage | FF::eSampledImageFilterMinmax, Fi::eNearest, M::eNearest},
      {{}, Fi::eNearest, M::eNearest},
  };
  for (const Case& c : cases) {
    const DepthFiltering filtering = depthFiltering(c.features);
    EXPECT_EQ(filtering.filter, c.filter) << vk::to_string(c.features);
    EXPECT_EQ(filtering.mipmapMode, c.mipmapMode) << vk::to_string(c.features);
  }
}

TEST(SwapchainFormat, AnSrgbFormatInTheSrgbColourSpaceOrAnSrgbViewOfAUnormOne) {
  const vk::SurfaceFormatKHR bgraSrgb{F::eB8G8R8A8Srgb, CS::eSrgbNonlinear};
  const vk::SurfaceFormatKHR bgraUnorm{F::eB8G8R8A8Unorm, CS::eSrgbNonlinear};
  const vk::SurfaceFormatKHR rgbaSrgb{F::eR8G8B8A8Srgb, CS::eSrgbNonlinear};
  const vk::SurfaceFormatKHR rgbaUnorm{F::eR8G8B8A8Unorm, CS::eSrgbNonlinear};
  const vk::SurfaceFormatKHR abgrUnorm{F::eA8B8G8R8UnormPack32, CS::eSrgbNonlinear};
  // Vulkan has no sRGB counterpart for this format, so it cannot be drawn through an sRGB view
  // even where the device can make views in another format.
  const vk::SurfaceFormatKHR tenBits{F::eA2B10G10R10UnormPack32, CS::eSrgbNonlinear};
  const vk::SurfaceFormatKHR bgraSrgbExtended{F::eB8G8R8A8Srgb, CS::eExtendedSrgbLinearEXT};
  const vk::SurfaceFormatKHR halfFloatExtended{F::eR16G16B16A16Sfloat, CS::eExtendedSrgbLinearEXT};
  struct Case {
    const char* what;
    std::vector<vk::SurfaceFormatKHR> formats;
    // Whether the device can view a swapchain image in a format other than its own, which drawing
    // to a UNORM image through an sRGB view needs.
    bool mutableFormat;
    // Three parts: the format and colour space of the images, the format they are drawn through,
    // and whether that drawing format is sRGB, so that linear shader output gets encoded.
    SwapchainFormat expected;
  };
  // The order of preference is B8G8R8A8_SRGB wherever it stands in the list, then another sRGB
  // format, then the first UNORM format with an sRGB counterpart if views are possible, then the
  // first entry in the right colour space. Ten-bit, R8G8B8A8_UNORM, B8G8R8A8_UNORM with views
  // gives R8G8B8A8_UNORM drawn as R8G8B8A8_SRGB; ten-bit and B8G8R8A8_UNORM without views gives
  // ten-bit, not encoded.
  const Case cases[] = {
      {"B8G8R8A8_SRGB alone", {bgraSrgb}, false, {bgraSrgb, F::eB8G8R8A8Srgb, true}},
      {"what lavapipe offers on X11", {bgraSrgb, bgraUnorm}, true, {bgraSrgb, F::eB8G8R8A8Srgb, true}},
      {"B8G8R8A8_SRGB after others", {bgraUnorm, rgbaSrgb, bgraSrgb}, true, {bgraSrgb, F::eB8G8R8A8Srgb, true}},
      {"another sRGB format", {bgraUnorm, rgbaSrgb}, true, {rgbaSrgb, F::eR8G8B8A8Srgb, true}},
      {"another sRGB format, packed",
       {tenBits, {F::eA8B8G8R8SrgbPack32, CS::eSrgbNonlinear}},
       false,
       {{F::eA8B8G8R8SrgbPack32, CS::eSrgbNonlinear}, F::eA8B8G8R8SrgbPack32, true}},
      {"UNORM alone, drawn through an sRGB view", {bgraUnorm}, true, {bgraUnorm, F::eB8G8R8A8Srgb, true}},
      {"R8G8B8A8_UNORM, drawn through an sRGB view", {rgbaUnorm}, true, {rgbaUnorm, F::eR8G8B8A8Srgb, true}},
      {"packed UNORM, drawn through an sRGB view", {abgrUnorm}, true, {abgrUnorm, F::eA8B8G8R8SrgbPack32, true}},
      {"the first UNORM with an sRGB counterpart",
       {tenBits, rgbaUnorm, bgraUnorm},
       true,
       {rgbaUnorm, F::eR8G8B8A8Srgb, true}},
      {"UNORM alone, without sRGB views: drawn as it is", {bgraUnorm}, false, {bgraUnorm, F::eB8G8R8A8Unorm, false}},
      {"without sRGB views the first entry", {tenBits, bgraUnorm}, false, {tenBits, F::eA2B10G10R10UnormPack32, false}},
      {"no counterpart for ten bits", {tenBits}, true, {tenBits, F::eA2B10G10R10UnormPack32, false}},
      // The swapchain is made in the sRGB non-linear colour space: others do not count.
      {"sRGB in another colour space", {bgraSrgbExtended, rgbaUnorm}, false, {rgbaUnorm, F::eR8G8B8A8Unorm, false}},
      {"sRGB in another colour space, with views",
       {halfFloatExtended, bgraSrgbExtended, rgbaUnorm},
       true,
       {rgbaUnorm, F::eR8G8B8A8Srgb, true}},
  };
  for (const Case& c : cases) {
    const SwapchainFormat chosen = chooseSwapchainFormat(c.formats, c.mutableFormat);
    EXPECT_EQ(chosen.surface, c.expected.surface) << c.what;
    EXPECT_EQ(chosen.view, c.expected.view) << c.what;
    EXPECT_EQ(chosen.encoded, c.expected.encoded) << c.what;
  }
}

TEST(SwapchainFormat, ListsWithoutAnSrgbColourSpaceAreRefused) {
  // The second list does contain B8G8R8A8_SRGB, but in the Display P3 colour space: the format
  // alone does not make an entry usable.
  const std::pair<std::vector<vk::SurfaceFormatKHR>, const char*> cases[] = {
      {{}, "No surface formats available"},
      {{{F::eA2B10G10R10UnormPack32, CS::eHdr10St2084EXT}, {F::eB8G8R8A8Srgb, CS::eDisplayP3NonlinearEXT}},
       "No surface format in the sRGB colour space"},
  };
  for (const auto& [formats, message] : cases) {
    // Views change the format and not the colour space, so being able to make them must not rescue
    // either list.
    for (bool mutableFormat : {false, true}) {
      try {
        chooseSwapchainFormat(formats, mutableFormat);
        ADD_FAILURE() << message << ": a format was chosen";
      } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), message);
      }
    }
  }
}

// The surface's own order decides between immediate and mailbox: whichever is listed first is
// taken. FIFO is the fallback even for an empty list, since Vulkan requires every surface to
// support it.
TEST(PresentMode, FirstOfMailboxOrImmediateElseFifo) {
  struct Case {
    std::vector<PM> modes;
    PM expected;
  };
  const Case cases[] = {
      {{PM::eImmediate, PM::eMailbox, PM::eFifo}, PM::eImmediate},
      {{PM::eFifo, PM::eMailbox}, PM::eMailbox},
      {{PM::eFifo}, PM::eFifo},
      {{PM::eFifoRelaxed, PM::eFifo}, PM::eFifo},
      {{}, PM::eFifo},
      // What lavapipe reports here.
      {{PM::eImmediate, PM::eMailbox, PM::eFifo, PM::eFifoRelaxed}, PM::eImmediate},
  };
  for (const Case& c : cases) EXPECT_EQ(choosePresentMode(c.modes), c.expected);
}

TEST(SwapchainExtent, CurrentExtentWinsElseTheWindowSizeIsClamped) {
  // Far above the sizes used here, so that only the surface's own range shapes the results.
  const vk::Extent2D roomy(16384, 16384);
  vk::SurfaceCapabilitiesKHR caps;
  caps.minImageExtent = vk::Extent2D(200, 200);
  caps.maxImageExtent = vk::Extent2D(4096, 4096);
  // A definite current extent is what the surface demands, so the window size of 5000 x 100 is
  // ignored, though it lies outside the minimum and maximum.
  caps.currentExtent = vk::Extent2D(1280, 720);
  EXPECT_EQ(chooseSwapchainExtent(caps, 5000, 100, roomy).extent, vk::Extent2D(1280, 720));

  // Vulkan's mark for a surface that lets the swapchain set the size. Now the window size counts,
  // each side clamped on its own: 5000 comes down to 4096 and 100 goes up to 200, and a window of
  // 0 x 0 ends at the minimum.
  caps.currentExtent = vk::Extent2D(0xFFFFFFFF, 0xFFFFFFFF);
  EXPECT_EQ(chooseSwapchainExtent(caps, 5000, 100, roomy).extent, vk::Extent2D(4096, 200));
  EXPECT_EQ(chooseSwapchainExtent(caps, 800, 600, roomy).extent, vk::Extent2D(800, 600));
  EXPECT_EQ(chooseSwapchainExtent(caps, 0, 0, roomy).extent, vk::Extent2D(200, 200));
}

// Window sizes against a device that draws at most 16384 x 16384 (lavapipe's limits), on the
// surfaces that report them: X11 and Windows give the window's own size as current, minimum
// and maximum extent; a surface may also leave the size to the swapchain (0xFFFFFFFF) or
// allow any size up to a maximum of its own.
TEST(SwapchainExtent, NeverBeyondTheDevicesLimitAndWithinTheSurfacesRange) {
  const vk::Extent2D limit(16384, 16384);
  struct Surface {
    vk::Extent2D current, minimum, maximum;
  };
  // A surface whose size is fixed by the window. As its minimum equals its size, no smaller
  // swapchain can be made for it.
  auto own = [](uint32_t w, uint32_t h) { return Surface{{w, h}, {w, h}, {w, h}}; };
  const vk::Extent2D any(0xFFFFFFFF, 0xFFFFFFFF);
  const Surface anySize{any, {1, 1}, {32768, 32768}};
  const Surface anyUpTo8192{any, {1, 1}, {8192, 8192}};
  const Surface anyUpToTheLimit{any, {1, 1}, {16384, 16384}};
  // Its current width is over the device's limit, but its minimum is 1 x 1, so the width can be
  // cut to 16384 and the picture still drawn.
  const Surface wideTakingLess{{20000, 768}, {1, 1}, {32768, 32768}};
  struct Case {
    const char* what;
    Surface surface;
    // `window` is the size passed in, `wanted` the size the surface alone would lead to, and
    // `extent` the size to make. An extent of 0 x 0 means that no swapchain can be made now.
    vk::Extent2D window, wanted, extent;
    // Set only when the device's limit is what stands in the way. A window 20000 wide cut to 8192
    // by the surface's own maximum is not limited, nor is a minimised one.
    bool limited;
  };
  // In the fourth row the current extent of 34463 overrides the 99999 asked for, and since it is
  // the minimum too, nothing within 16384 fits. One side over the limit is enough to give up both:
  // 800 x 17000 yields 0 x 0, not 800 x 0.
  const Case cases[] = {
      {"within the limit", own(1280, 768), {1280, 768}, {1280, 768}, {1280, 768}, false},
      {"exactly the limit", own(16384, 768), {16384, 768}, {16384, 768}, {16384, 768}, false},
      {"X11, 20000 wide: nothing smaller taken", own(20000, 768), {20000, 768}, {20000, 768}, {0, 0}, true},
      {"X11, 99999 asked, 34463 kept", own(34463, 768), {99999, 768}, {34463, 768}, {0, 0}, true},
      {"too high only", own(800, 17000), {800, 17000}, {800, 17000}, {0, 0}, true},
      {"a smaller picture taken", wideTakingLess, {20000, 768}, {20000, 768}, {16384, 768}, true},
      {"left to the swapchain", anySize, {20000, 20000}, {20000, 20000}, {16384, 16384}, true},
      {"left to it, the surface's maximum lower", anyUpTo8192, {20000, 768}, {8192, 768}, {8192, 768}, false},
      {"left to it, the maximum at the limit", anyUpToTheLimit, {20000, 768}, {16384, 768}, {16384, 768}, false},
      {"minimised", own(0, 0), {0, 0}, {0, 0}, {0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vk::SurfaceCapabilitiesKHR caps;
    caps.currentExtent = c.surface.current;
    caps.minImageExtent = c.surface.minimum;
    caps.maxImageExtent = c.surface.maximum;
    const SwapchainExtent choice = chooseSwapchainExtent(caps, c.window.width, c.window.height, limit);
    EXPECT_EQ(choice.wanted, c.wanted);
    EXPECT_EQ(choice.extent, c.extent);
    EXPECT_EQ(choice.limited, c.limited);
    // Whatever is made lies within the device's limit and the surface's range.
    if (choice.extent.width != 0) {
      // Checked only for a real size: 0 x 0 means nothing is made, and it would fall below the
      // minimum of a fixed-size surface.
      EXPECT_LE(choice.extent.width, limit.width);
      EXPECT_LE(choice.extent.height, limit.height);
      EXPECT_GE(choice.extent.width, c.surface.minimum.width);
      EXPECT_GE(choice.extent.height, c.surface.minimum.height);
      EXPECT_LE(choice.extent.width, c.surface.maximum.width);
      EXPECT_LE(choice.extent.height, c.surface.maximum.height);
    }
  }
}

TEST(SwapchainExtent, TheDevicesLimitIsItsSmallestOfImagesFramebuffersViewportsAndFormats) {
  vk::PhysicalDeviceLimits limits;
  limits.maxImageDimension2D = 16384;
  limits.maxFramebufferWidth = 16384;
  limits.maxFramebufferHeight = 16384;
  // Index 0 is the width and index 1 the height.
  limits.maxViewportDimensions[0] = 16384;
  limits.maxViewportDimensions[1] = 16384;
  const vk::Extent3D large(16384, 16384, 1);
  // The limit after one of the device's figures is lowered.
  auto with = [&](auto lower) {
    // Works on copies, so each expectation below lowers one figure while the others stay at 16384,
    // and a figure that was left out of the minimum would show at once.
    vk::PhysicalDeviceLimits lowered = limits;
    vk::Extent3D colour = large, depth = large;
    lower(lowered, colour, depth);
    return deviceExtentLimit(lowered, colour, depth);
  };
  using L = vk::PhysicalDeviceLimits;
  using E = vk::Extent3D;
  EXPECT_EQ(with([](L&, E&, E&) {}), vk::Extent2D(16384, 16384));
  // The 2D image limit is a single number and bounds both sides, whereas the framebuffer and
  // viewport limits bound one side each.
  EXPECT_EQ(with([](L& l, E&, E&) { l.maxImageDimension2D = 8192; }), vk::Extent2D(8192, 8192));
  EXPECT_EQ(with([](L& l, E&, E&) { l.maxFramebufferWidth = 4096; }), vk::Extent2D(4096, 16384));
  EXPECT_EQ(with([](L& l, E&, E&) { l.maxFramebufferHeight = 4000; }), vk::Extent2D(16384, 4000));
  EXPECT_EQ(with([](L& l, E&, E&) { l.maxViewportDimensions[0] = 9000; }), vk::Extent2D(9000, 16384));
  EXPECT_EQ(with([](L& l, E&, E&) { l.maxViewportDimensions[1] = 7000; }), vk::Extent2D(16384, 7000));
  // The largest extents of the colour and the depth format count side by side; either one can be
  // the smallest, because a frame needs an image of both.
  EXPECT_EQ(with([](L&, E& colour, E&) { colour = E(5000, 6000, 1); }), vk::Extent2D(5000, 6000));
  EXPECT_EQ(with([](L&, E&, E& depth) { depth = E(3000, 2000, 1); }), vk::Extent2D(3000, 2000));
}

TEST(SwapchainExtent, TheMessageNamesTheSizeAskedAndTheSizeDrawn) {
  const vk::Extent2D limit(16384, 16384);
  // Empty when the size was not limited, so the text itself tells whether there is anything to
  // report.
  EXPECT_EQ(swapchainExtentMessage(SwapchainExtent{{1280, 768}, {1280, 768}, false}, limit), "");
  EXPECT_EQ(swapchainExtentMessage(SwapchainExtent{{20000, 768}, {16384, 768}, true}, limit),
            "The window is 20000 x 768 pixels, more than the device can draw: drawing 16384 x 768\n");
  // An extent of 0 x 0 chooses the other wording, which names the device's limit because there is
  // no drawn size to give. Both texts end in a newline.
  EXPECT_EQ(swapchainExtentMessage(SwapchainExtent{{20000, 768}, {0, 0}, true}, limit),
            "The window is 20000 x 768 pixels, more than the device can draw (at most 16384 x 16384), and its "
            "surface takes no smaller picture: nothing is drawn until the window is smaller\n");
}

// Holding each frame back until the next frame's end helps only a device whose presentation
// waits on the calling thread for what was submitted before it: a CPU device.
TEST(FramePresentation, OnlyACpuDeviceWithAnImageToSpareHoldsFramesBack) {
  struct Case {
    PT type;
    size_t images;
    // The least number of images the surface allows. An image counts as spare only above it: 3
    // images over a minimum of 2 leave one, 3 over 3 leave none.
    uint32_t minImageCount;
    bool held;
  };
  // Both conditions are needed. The discrete GPU with 4 images over 3 has one to spare and is
  // still not held back, and the CPU device with 3 over 3 is not either.
  const Case cases[] = {
      {PT::eCpu, 4, 3, true},   // lavapipe: minimum 3, one more asked for
      {PT::eCpu, 3, 3, false},  // no image to spare
      {PT::eCpu, 3, 2, true},
      {PT::eDiscreteGpu, 4, 3, false},  // presents without waiting: at once
      {PT::eIntegratedGpu, 3, 2, false},
      {PT::eVirtualGpu, 4, 3, false},
      {PT::eOther, 4, 3, false},
      {PT::eDiscreteGpu, 3, 3, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(holdsFramesBack(c.type, c.images, c.minImageCount), c.held)
        << vk::to_string(c.type) << ", " << c.images << " images, minimum " << c.minImageCount;
  }
}

TEST(SwapchainImageCount, OneAboveTheMinimumWithinTheMaximum) {
  vk::SurfaceCapabilitiesKHR caps;
  caps.minImageCount = 2;
  // In Vulkan a maximum of 0 stands for no maximum. It must not be used as an upper bound, or the
  // count would come out as 0 instead of 2 + 1 = 3.
  caps.maxImageCount = 0;  // no limit
  EXPECT_EQ(chooseImageCount(caps), 3u);
  caps.maxImageCount = 8;
  EXPECT_EQ(chooseImageCount(caps), 3u);
  // One above the minimum would be 3, which this surface does not allow, so the minimum of 2 is
  // used.
  caps.maxImageCount = 2;
  EXPECT_EQ(chooseImageCount(caps), 2u);
}

TEST(LayoutTransition, TableOfTheFrameRoad) {
  using L = vk::ImageLayout;
  using S = vk::PipelineStageFlagBits;
  using A = vk::AccessFlagBits;
  // Depth can be tested and written before or after the fragment shader runs, so a barrier on the
  // depth image has to name both stages.
  const vk::PipelineStageFlags tests = S::eEarlyFragmentTests | S::eLateFragmentTests;
  const vk::AccessFlags depth = A::eDepthStencilAttachmentRead | A::eDepthStencilAttachmentWrite;
  struct Case {
    L from, to;
    // In the order source stage, source access, destination stage, destination access.
    LayoutTransition expected;
  };
  // An empty source access stands where no earlier write has to be made visible: the old colour
  // contents are not needed, and after pure shader reads it is enough to wait for the stage. Where
  // something was written before, as in colour to present, the write access is named.
  const Case cases[] = {
      {L::eUndefined, L::eColorAttachmentOptimal,
       {S::eColorAttachmentOutput, {}, S::eColorAttachmentOutput, A::eColorAttachmentWrite}},
      {L::ePresentSrcKHR, L::eColorAttachmentOptimal,
       {S::eColorAttachmentOutput, {}, S::eColorAttachmentOutput, A::eColorAttachmentWrite}},
      // Waits for the earlier frame's depth writes and shadow-map reads of the same image.
      {L::eUndefined, L::eDepthAttachmentOptimal,
       {tests | S::eFragmentShader, A::eDepthStencilAttachmentWrite, tests, depth}},
      {L::eColorAttachmentOptimal, L::ePresentSrcKHR,
       {S::eColorAttachmentOutput, A::eColorAttachmentWrite, S::eBottomOfPipe, {}}},
      // The kept shadow map: its depth is loaded once the earlier frame's reads are done.
      {L::eShaderReadOnlyOptimal, L::eDepthAttachmentOptimal, {S::eFragmentShader, {}, tests, depth}},
      // Depth writes finish in the late fragment tests too.
      {L::eDepthAttachmentOptimal, L::eShaderReadOnlyOptimal, {tests, depth, S::eFragmentShader, A::eShaderRead}},
  };
  for (const Case& c : cases) {
    const LayoutTransition t = layoutTransition(c.from, c.to);
    EXPECT_EQ(t.srcStage, c.expected.srcStage) << vk::to_string(c.from) << " -> " << vk::to_string(c.to);
    EXPECT_EQ(t.srcAccess, c.expected.srcAccess) << vk::to_string(c.from) << " -> " << vk::to_string(c.to);
    EXPECT_EQ(t.dstStage, c.expected.dstStage) << vk::to_string(c.from) << " -> " << vk::to_string(c.to);
    EXPECT_EQ(t.dstAccess, c.expected.dstAccess) << vk::to_string(c.from) << " -> " << vk::to_string(c.to);
  }
}

TEST(LayoutTransition, PairsOutsideTheTableAreRefused) {
  using L = vk::ImageLayout;
  // In the first three pairs each layout does occur in the table above, only not in this
  // combination, so what is looked up is the pair and not each layout alone. A pair without an
  // entry must throw, since barriers with guessed stages could leave a race unnoticed.
  const std::pair<L, L> refused[] = {
      {L::ePresentSrcKHR, L::eDepthAttachmentOptimal},
      {L::eColorAttachmentOptimal, L::eShaderReadOnlyOptimal},
      {L::eUndefined, L::eShaderReadOnlyOptimal},
      {L::eUndefined, L::eTransferDstOptimal},
  };
  for (auto [from, to] : refused) {
    try {
      layoutTransition(from, to);
      ADD_FAILURE() << vk::to_string(from) << " -> " << vk::to_string(to) << " accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Unsupported layout transition");
    }
  }
}

TEST(PushConstantStages, VertexAlwaysPlusEveryOverlappingRange) {
  using St = vk::ShaderStageFlagBits;
  const vk::ShaderStageFlags vf = St::eVertex | St::eFragment;
  struct Case {
    std::vector<vk::PushConstantRange> ranges;
    // Size comes before offset, as in the call. The pushed bytes run from offset up to, but not
    // including, offset + size.
    uint32_t size, offset;
    vk::ShaderStageFlags expected;
  };
  // A push of 64 bytes at 0 ends before a range that starts at 64, so that range's fragment stage
  // is left out; a range of 8 bytes at 60 shares bytes 60 to 63 and is included. Vulkan requires a
  // push to name every stage whose range it overlaps. The third row shows that vertex is there
  // even without any range.
  const Case cases[] = {
      {{{vf, 0, 68}}, 64, 0, vf},
      {{{St::eVertex, 0, 64}}, 64, 0, St::eVertex},
      {{}, 64, 0, St::eVertex},
      // Ranges that only touch the pushed bytes do not overlap them.
      {{{St::eFragment, 64, 16}}, 64, 0, St::eVertex},
      {{{St::eFragment, 64, 16}}, 4, 64, vf},
      {{{St::eVertex, 0, 64}, {St::eFragment, 64, 16}}, 80, 0, vf},
      {{{St::eTessellationEvaluation, 60, 8}}, 64, 0, St::eVertex | St::eTessellationEvaluation},
  };
  for (const Case& c : cases) EXPECT_EQ(pushConstantStages(c.ranges, c.size, c.offset), c.expected);
}

// The three members depend on each other in the order they are declared: the builder is made by
// the manager, and `s` refers into the builder. Changing the order would initialise one from
// another that does not exist yet.
class PipelineBuilderStateTest : public ::testing::Test {
 protected:
  // The null arguments are enough because these tests only fill in and read state. A test that
  // went on to build a pipeline would need real ones.
  PipelineManager manager{nullptr, nullptr, nullptr, vk::Format::eB8G8R8A8Srgb};
  PipelineBuilder builder = manager.construct("pipeline:test");
  // A reference and not a copy, so it shows what each call on `builder` has done.
  PipelineBuilderState& s = builder.state;
};

TEST_F(PipelineBuilderStateTest, FreshStateIsZeroedWithOneSample) {
  EXPECT_EQ(builder.name, "pipeline:test");
  EXPECT_EQ(builder.manager, &manager);
  EXPECT_TRUE(s.colorAttachmentFormats.empty());
  EXPECT_EQ(s.depthAttachmentFormat, vk::Format::eUndefined);
  // The first enumerator, value 0, as are the counter-clockwise front face and the compare
  // operation "never" below. They mark settings nobody has made yet, not useful defaults;
  // setDefaults replaces all three.
  EXPECT_EQ(s.inputAssemblyInfo.topology, vk::PrimitiveTopology::ePointList);
  EXPECT_EQ(s.rasterizationInfo.lineWidth, 0.0f);
  EXPECT_EQ(s.rasterizationInfo.frontFace, vk::FrontFace::eCounterClockwise);
  EXPECT_EQ(s.depthStencilInfo.depthCompareOp, vk::CompareOp::eNever);
  EXPECT_EQ(s.multisampleInfo.rasterizationSamples, vk::SampleCountFlagBits::e1);
  // An empty mask writes no colour channel, so a pipeline that is to draw colour needs setDefaults
  // or setColorBlend first.
  EXPECT_FALSE(s.colorBlendAttachment.colorWriteMask);
  EXPECT_TRUE(s.dynamicStates.empty());
}

TEST_F(PipelineBuilderStateTest, DefaultsAppendSoTwiceGivesTwoOfEach) {
  builder.setDefaults();
  EXPECT_EQ(s.colorAttachmentFormats, std::vector<vk::Format>{vk::Format::eB8G8R8A8Srgb});
  EXPECT_EQ(s.depthAttachmentFormat, vk::Format::eD32Sfloat);
  EXPECT_EQ(s.inputAssemblyInfo.topology, vk::PrimitiveTopology::eTriangleList);
  EXPECT_EQ(s.rasterizationInfo.frontFace, vk::FrontFace::eClockwise);
  EXPECT_EQ(s.rasterizationInfo.lineWidth, 1.0f);
  EXPECT_EQ(s.depthStencilInfo.depthCompareOp, vk::CompareOp::eLessOrEqual);
  // The compare operation is set, but the test itself stays off until setDepthStencil turns it on.
  EXPECT_FALSE(s.depthStencilInfo.depthTestEnable);
  EXPECT_EQ(s.depthStencilInfo.front.compareOp, vk::CompareOp::eAlways);
  EXPECT_EQ(s.colorBlendAttachment.srcColorBlendFactor, vk::BlendFactor::eSrcAlpha);
  EXPECT_EQ(s.colorBlendAttachment.dstColorBlendFactor, vk::BlendFactor::eOneMinusSrcAlpha);
  EXPECT_EQ(s.colorBlendAttachment.colorWriteMask,
            vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG | vk::ColorComponentFlagBits::eB |
                vk::ColorComponentFlagBits::eA);
  // Single settings are simply written again, but the lists grow: one more colour format makes
  // two, and viewport and scissor are listed twice. A builder should therefore get its defaults
  // once.
  builder.setDefaults();
  EXPECT_EQ(s.colorAttachmentFormats.size(), 2u);
  using D = vk::DynamicState;
  EXPECT_EQ(s.dynamicStates, (std::vector<D>{D::eViewport, D::eScissor, D::eViewport, D::eScissor}));
}

TEST_F(PipelineBuilderStateTest, DefaultsDrawInTheManagersColourFormat) {
  // The renderer's manager has the format the swapchain's images are drawn through.
  for (vk::Format format : {vk::Format::eR8G8B8A8Srgb, vk::Format::eB8G8R8A8Unorm}) {
    // Neither format is that of the fixture's manager, so a colour format fixed in the defaults
    // would be noticed. The depth format does not depend on the manager.
    PipelineManager other{nullptr, nullptr, nullptr, format};
    PipelineBuilder b = other.construct("pipeline:other");
    b.setDefaults();
    EXPECT_EQ(b.state.colorAttachmentFormats, std::vector<vk::Format>{format});
    EXPECT_EQ(b.state.depthAttachmentFormat, vk::Format::eD32Sfloat);
  }
}

TEST_F(PipelineBuilderStateTest, DynamicStatesAppendInCallOrder) {
  using D = vk::DynamicState;
  // Adds to the viewport and scissor from the defaults instead of replacing them, so a caller
  // names only the extra state.
  builder.setDefaults().setDynamicState({D::eDepthBias});
  EXPECT_EQ(s.dynamicStates, (std::vector<D>{D::eViewport, D::eScissor, D::eDepthBias}));
}

TEST_F(PipelineBuilderStateTest, ColourBlendResetsAlphaBlend) {
  builder.setAlphaColorBlend(vk::BlendFactor::eSrcAlpha, vk::BlendFactor::eDstAlpha, vk::BlendOp::eMax);
  EXPECT_EQ(s.colorBlendAttachment.alphaBlendOp, vk::BlendOp::eMax);
  // Writes the alpha part back to one, zero and add, undoing the maximum set above. Alpha blending
  // of its own therefore has to be set after the colour blending.
  builder.setColorBlend(true, vk::ColorComponentFlagBits::eR, vk::BlendFactor::eOne, vk::BlendFactor::eOne,
                        vk::BlendOp::eAdd);
  EXPECT_EQ(s.colorBlendAttachment.srcAlphaBlendFactor, vk::BlendFactor::eOne);
  EXPECT_EQ(s.colorBlendAttachment.dstAlphaBlendFactor, vk::BlendFactor::eZero);
  EXPECT_EQ(s.colorBlendAttachment.alphaBlendOp, vk::BlendOp::eAdd);
  EXPECT_TRUE(s.colorBlendAttachment.blendEnable);
}

TEST_F(PipelineBuilderStateTest, DynamicViewportDropsTheStaticOneButNotTheReverse) {
  const vk::Viewport viewport(0, 0, 10, 10, 0, 1);
  const vk::Rect2D scissor({0, 0}, {10, 10});
  // Making only the viewport dynamic clears the scissor pointer along with the viewport pointer.
  // The viewport count stays 1, as Vulkan needs it even when the viewport itself is set while
  // recording.
  builder.setViewportState(viewport, scissor).setDynamicState({vk::DynamicState::eViewport});
  EXPECT_EQ(s.viewportInfo.pViewports, nullptr);
  EXPECT_EQ(s.viewportInfo.pScissors, nullptr);
  EXPECT_EQ(s.viewportInfo.viewportCount, 1u);

  PipelineBuilder other = manager.construct("pipeline:other");
  // In this order the static viewport is put back after the dynamic state was added, so the result
  // depends on which call comes last.
  other.setDynamicState({vk::DynamicState::eViewport}).setViewportState(viewport, scissor);
  // The pointer leads to the copy inside the builder's state and not to the caller's variable,
  // which may go away after the call.
  EXPECT_EQ(other.state.viewportInfo.pViewports, &other.state.viewport);
  EXPECT_EQ(other.state.viewport, viewport);
}

TEST_F(PipelineBuilderStateTest, RangesBindingsAndAttributesKeepCallOrder) {
  builder.addPushConstantRange(64, 0, vk::ShaderStageFlagBits::eVertex)
      .addPushConstantRange(16, 64, vk::ShaderStageFlagBits::eFragment)
      .addVertexInputBinding(0, 20, vk::VertexInputRate::eVertex)
      .addVertexInputBinding(1, 64, vk::VertexInputRate::eInstance)
      .addVertexInputAttribute(0, 0, vk::Format::eR32G32Sfloat, 0)
      .addVertexInputAttributes({{1, 0, vk::Format::eR32G32B32Sfloat, 8}, {2, 1, vk::Format::eR32Sfloat, 0}})
      .setTessellationState(4, {})
      .setDepthBias(true, 1.0f, 0.0f, 2.0f);
  ASSERT_EQ(s.pushConstantRanges.size(), 2u);
  // Size comes first in the call; the range stores {stages, offset, size}.
  EXPECT_EQ(s.pushConstantRanges[1], vk::PushConstantRange(vk::ShaderStageFlagBits::eFragment, 64, 16));
  ASSERT_EQ(s.vertexBindings.size(), 2u);
  EXPECT_EQ(s.vertexBindings[1].inputRate, vk::VertexInputRate::eInstance);
  ASSERT_EQ(s.vertexAttributes.size(), 3u);
  // The single attribute and the pair added together share one list: index 0 is the single one,
  // index 1 the attribute at offset 8, index 2 the one read from the per-instance binding 1.
  EXPECT_EQ(s.vertexAttributes[1].offset, 8u);
  EXPECT_EQ(s.vertexAttributes[2].binding, 1u);
  EXPECT_EQ(s.tessellationInfo.patchControlPoints, 4u);
  EXPECT_TRUE(s.rasterizationInfo.depthBiasEnable);
  // The slope factor is the last argument of setDepthBias, 2.0 here; its different value keeps it
  // from being mistaken for the 1.0 or 0.0 before it.
  EXPECT_EQ(s.rasterizationInfo.depthBiasSlopeFactor, 2.0f);
}

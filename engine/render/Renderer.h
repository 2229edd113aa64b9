// The one object through which the program talks to the graphics device. The constructor
// opens the Vulkan loader at run time, creates the Vulkan 1.3 instance (with
// VK_EXT_debug_utils and the window system's extensions, no layers of its own), the window
// surface (both through the SurfaceSource seam, so the renderer never calls the window
// system itself), the
// device with one graphics-and-present queue (and conditional rendering where the device has
// it) and its command pool, then the image manager,
// the swapchain with one depth image per swapchain image, kFramesInFlight (2) frames in
// flight (FrameLifetime.h), the buffer,
// shader, descriptor and pipeline managers, and the 2048 x 2048 shadow map with
// "sampler:shadow_map" and "layout:shadow_map" (and, with conditional rendering, a mapped
// buffer of one condition per frame slot for it). It prints the devices it examines and the
// one it uses. A step that fails throws; what was built so far is released in reverse
// order.
//
// Device: only one that has all the renderer needs (deviceShortcomings in RenderDecisions.h:
// Vulkan 1.3, the features it enables, the swapchain extension, maxBoundDescriptorSets for
// the engine's pipelines, sampled D32_SFLOAT depth attachments, a graphics queue that
// presents); with none, "Can't find a suitable device: " names what each device lacks.
// Colour: the swapchain's format is chosen with the device (chooseSwapchainFormat): an sRGB
// one, or a UNORM one drawn through sRGB views where the device can (then it is made with
// VK_KHR_swapchain_mutable_format), so that the shaders' linear colour is stored encoded;
// only a surface that offers neither is drawn unencoded, said once. The pipelines are built
// for `drawFormat`, and every rebuild keeps the format (a surface that stops offering it
// throws). The shadow map is sampled with linear filtering only where its format allows it.
//
// Every frame: tryBeginFrame (waits for the slot's fence, rebuilds a swapchain that a resize
// or the surface has made stale, acquires an image, frees what the release queue holds
// from frames that are now finished, opens the slot's command buffer and returns the
// frame's Context, or none when there is nothing to draw into), the shadow pass (depth
// only, cleared to 1.0, dynamic depth bias 1.0 / 0.0 / 2.0; kept from an earlier frame
// while what it draws stays the same, see beginShadowPass), the geometry pass (the acquired
// image cleared to `clearColor`, and its depth image), and endFrame (submit, present, rebuild
// when presentation or a resize asks). A rebuild presents a frame still held back, waits
// for the device to be idle and resets the frame slot to 0.
//
// The swapchain's extent is what the surface asks for (its current extent, or the window's
// size within its minimum and maximum), but never more than the device can draw: its 2D image,
// framebuffer and viewport limits and the largest colour and depth images of the formats used
// (`extentLimit`). A window beyond that limit keeps its size; the renderer says once what it
// draws ("The window is W x H pixels, more than the device can draw: drawing w x h"). Where the
// surface takes only a picture of the window's own size (X11, for one), nothing fits both,
// and nothing is drawn until the window is smaller: canDraw is false meanwhile, and the
// message says so. No image is ever made beyond a limit. Where the window changed so since
// the last event poll, the frame that finds the swapchain out of date is skipped
// (tryBeginFrame gives no Context) and the next ones are too until a swapchain can be made.
//
// Presentation: each frame is presented right after its submission, except on a CPU device
// (Mesa's lavapipe), where it runs one frame behind: endFrame presents the frame before its
// own, then submits its own and holds it back until the next endFrame (or a rebuild). Such a
// device's presentation waits on the calling thread for everything submitted before it and
// then copies the image to the window system; presenting the older frame ahead of the newer
// submission keeps that wait to the older frame, and the device works on the newer one while
// the next frame is updated and recorded (measured on lavapipe: the game screen draws about
// 1.5 times the frames a second of presenting each frame at once).
// A frame is thus on screen one frame later than it is submitted there; frames are neither
// dropped nor torn by it. A device that presents without waiting gains nothing from it and is
// not made to show every frame late. When the swapchain has no image to spare beyond the
// presentation engine's minimum, every frame is presented at once too (holdsFramesBack in
// RenderDecisions.h). The frame held back when the frame loop stops is not presented
// (waitIdle and tear-down leave it).
//
// Assets and systems reach the managers, `shadowMap`, `materials`, `clearColor`, `drawStats`
// and `frameIndex` directly. Tear-down waits for the device, runs what is left in the release
// queue, destroys the managers in the order
// buffers, shaders, descriptors, pipelines, images, then the rest in reverse order, and
// closes the loader last. Main thread only; never copied or moved.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec4.hpp>
#include <vulkan/vulkan_raii.hpp>

#include "engine/render/BufferManager.h"
#include "engine/render/Context.h"
#include "engine/render/DescriptorManager.h"
#include "engine/render/FrameLifetime.h"
#include "engine/render/ImageManager.h"
#include "engine/render/PipelineManager.h"
#include "engine/render/RenderDecisions.h"
#include "engine/render/RendererDiagnostics.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/SurfaceSource.h"

struct RendererCreateInfo {
  SurfaceSource* window;
  std::string applicationName;
  std::string engineName;
  RendererDiagnostics* diagnostics = nullptr;  // tests and tools only; see RendererDiagnostics.h
};

struct DrawStats {
  uint32_t drawCalls = 0;
  uint32_t vertices = 0;
  uint32_t instances = 0;
};

// What one frame recorded and how long the CPU was held by the frame road, for benchmarks and
// tools: reset by beginFrame, complete once endFrame has returned (until the next beginFrame).
// The draws themselves are counted in DrawStats.
struct FrameRecord {
  uint32_t pipelineBinds = 0;
  uint32_t descriptorSetBinds = 0;  // sets bound, counted one by one
  uint32_t pushes = 0;
  uint32_t vertexBufferBinds = 0;  // bind calls, each with all of a draw's streams
  uint32_t indexBufferBinds = 0;
  uint32_t barriers = 0;
  uint32_t queries = 0;  // begun and ended queries and timestamps written
  uint32_t submits = 0;
  uint32_t presents = 0;
  bool shadowPassConditional = false;  // the shadow pass was recorded to be drawn only if it changed
  bool shadowMapKept = false;          // ... and was not: the map of an earlier frame stood
  double fenceWaitMs = 0.0;  // beginFrame's wait for the slot's fence
  double acquireMs = 0.0;
  double submitMs = 0.0;
  double presentMs = 0.0;  // presentation calls; a software device finishes the frame in them
};

// The frame presented last, for benchmarks and tests: its number (the framesBegun of the
// frame that recorded it; 0 before the first) and when its presentation call returned.
struct PresentRecord {
  uint64_t frame = 0;
  std::chrono::steady_clock::time_point at;
};

// Counts of one pass from the device's pipeline statistics (see Renderer::measurePasses).
struct PassStatistics {
  uint64_t triangles = 0;  // primitives that reached clipping, tessellated ones included
  uint64_t fragments = 0;  // fragment shader invocations
};

struct ShadowMapRef {
  uint32_t imageId = 0;
  uint32_t viewIndex = 0;
};

// What all materials drawn with one renderer share (engine/assets/Material.h): the buffer of
// their records (no manager until the first material load makes it), the view of the whole
// buffer, and the next free record, which only rises. The renderer holds it so that it lives
// exactly as long as the buffer it names, which the buffer manager frees with the renderer:
// the next renderer of the process starts without.
struct MaterialStorage {
  BufferHandle storageBuffer;
  std::shared_ptr<BufferAccess const> storageBufferFullAccess;
  int32_t storageBufferIndex = 0;
};

// The index of the first queue family of `device` that has every bit of `flags` and can
// present to `surface` when `present` is set; 0xFFFFFFFF when there is none (the device's
// features are judged with the rest of what it offers, deviceShortcomings).
uint32_t findQueueFamilyIndex(vk::PhysicalDevice device, vk::SurfaceKHR surface, vk::QueueFlags flags, bool present);

class Renderer {
 public:
  explicit Renderer(RendererCreateInfo info);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  void createInstance(const std::string& applicationName, const std::string& engineName);
  void createSurface();
  void createDevice();
  // Makes the swapchain, its views and depth images at the extent chosen by
  // chooseSwapchainExtent; a window larger than the device can draw, on a surface that takes
  // no smaller picture, gets none (canDraw is false, `framebufferResized` set).
  void createSwapchain(vk::raii::SwapchainKHR oldSwapchain);
  // Rebuilds the swapchain for the surface's current extent; while the surface has no area
  // (or none the device can draw) it keeps the old one, leaves `framebufferResized` set and
  // returns false.
  bool recreateSwapchain();
  // The surface has an extent the swapchain can be made with.
  bool surfaceHasArea();
  // The window's framebuffer changed size (from the window's resize event): the swapchain is
  // rebuilt at the next frame boundary. A new size beyond what the device can draw is said
  // here (once), and checked for an extent that can be drawn.
  void resize(uint32_t width, uint32_t height);
  // False while the last known framebuffer size is zero (a minimised window) or the window is
  // larger than the device can draw on a surface that takes no smaller picture: the frame
  // loop then skips drawing.
  bool canDraw() const;
  // The extent a swapchain made now would have (chooseSwapchainExtent: the surface's current
  // extent within the device's limit; (0, 0) when nothing can be drawn), read anew from the
  // surface on every call (a round trip to the window system).
  vk::Extent2D getSize();
  // The extent the geometry pass draws into, for the systems that ask every frame: the
  // swapchain's extent, kept by every rebuild. While a rebuild is pending (a resize reported,
  // or a minimised window) it is the extent the rebuild will choose, read from the surface
  // and the window then; (0, 0) while the surface has no area (or none the device can draw).
  // Only a pending rebuild asks the window system.
  vk::Extent2D drawExtent();
  void createCommandBuffers();
  void createSyncObjects();

  // Starts the frame of slot `frameIndex` and returns its Context: waits for the slot's fence,
  // rebuilds a stale swapchain, acquires an image (rebuilding a swapchain it finds out of
  // date), and only then frees what frames now finished gave up, resets the fence and opens
  // the command buffer. None when no swapchain can be made for the surface now (a window
  // minimised, or grown beyond what the device can draw, since the last event poll): the
  // frame is skipped with nothing recorded or submitted, the slot and its fence as they were,
  // and the frame loop goes on as when canDraw is false.
  std::optional<Context> tryBeginFrame();
  // tryBeginFrame for callers that know the window can be drawn: std::runtime_error "No
  // swapchain image to draw into" when it cannot.
  Context beginFrame();
  // The next image into `imageIndex`; out of date: the swapchain is rebuilt and asked again.
  // False when no image was acquired: the rebuild could make no swapchain, or each of a few
  // new ones was out of date at once.
  bool acquireNextImage();
  void endFrame();
  void waitIdle();

  // One barrier of the frame road's table (RenderDecisions.h); other pairs throw
  // std::runtime_error "Unsupported layout transition".
  void recordTransition(vk::raii::CommandBuffer& commandBuffer, vk::Image image, vk::ImageLayout oldLayout,
                        vk::ImageLayout newLayout, vk::ImageAspectFlags aspectMask);
  void createShadowMap();
  // The shadow pass. What it draws from is noted as it is recorded: the Context notes every
  // draw's pipeline, pushed bytes and counts and the contents of every buffer range it reads
  // (vertex and index streams, the buffers of its sets; see Context.h), the ranges by their
  // content hashes (BufferManager::contentHashes) taken when the frame is submitted, so that
  // they tell what the device will read; systems note nothing. When a frame notes the same
  // as the frame before it, the next frames' shadow passes are recorded so that the device
  // draws them only if their notes differ from those the map was last drawn from: their
  // draws and the clear run under a condition the renderer sets before submission (endFrame),
  // and the map's depth is otherwise kept (on a device without conditional rendering, or
  // after a frame that noted something else, the pass is recorded and drawn as usual). So a
  // world that stands still, such as the title and the summary behind their text, costs its
  // shadow pass once. A draw reads only what its bindings name, and every buffer is written
  // through BufferManager::update: nothing else can change what a shadow draw draws.
  void beginShadowPass();
  void endShadowPass();
  // The Context's notes of a shadow draw (elsewhere nothing): bytes as they are, and a range
  // of a buffer by its content when the frame is submitted.
  void noteShadowBytes(const void* bytes, size_t size);
  void noteShadowRead(const BufferRange& range);
  bool recordingShadowPass() const { return inShadowPass; }
  // The device has conditional rendering: a shadow map whose draws stay the same is kept.
  bool keepsUnchangedShadowMaps() const { return shadowKeepingSupported; }
  void beginGeometryPass();
  void endGeometryPass();

  // The Context's report of each draw: `work` is about the triangles it draws (a patch
  // counted as what it may be tessellated into). On a software device, once enough has been
  // drawn since the last hand-over, what the open pass has recorded is handed over to the
  // rasterizer (see handOver below).
  void drewWork(uint64_t work);

  // Deferred release: runs `free` once no frame in flight can read what it frees, queued under
  // the frame being recorded (framesBegun) in `releaseQueue`.
  void releaseLater(std::function<void()> free) { releaseQueue.release(framesBegun, std::move(free)); }

  // Test hook: the next geometry pass copies its colour attachment into the diagnostics'
  // capture, filled in by endFrame. Needs diagnostics with `colorReadback` set.
  void captureNextFrame();

  // Benchmark hook: from the next frame on (until switched off), the shadow and the geometry
  // pass each count their triangles and fragments through a pipeline statistics query.
  // Returns false and records nothing on a device without pipelineStatisticsQuery (the
  // feature is enabled at device creation only where the device has it).
  bool measurePasses(bool on);
  // The counts of the last frame submitted with measuring on, shadow pass first, waiting
  // for that frame to finish; zeros when there is none.
  std::array<PassStatistics, 2> lastPassStatistics();

  // Benchmark hook: with false, every frame is presented at once, also where frames would be
  // held back (to measure what holding them back costs and gains); true gives the renderer's
  // own choice again. A frame already held is presented by the next endFrame, before its
  // submission, as usual.
  void allowHeldFrames(bool allowed);
  // Frames are held back from presentation until the next frame's end (see the top).
  bool holdsFramesBack() const { return holdBackPresent; }

  SurfaceSource* window;
  vk::raii::Context context;
  vk::raii::Instance instance{nullptr};
  vk::raii::DebugUtilsMessengerEXT debugMessenger{nullptr};  // only with diagnostics
  vk::raii::SurfaceKHR surface{nullptr};
  vk::raii::PhysicalDevice physicalDevice{nullptr};
  vk::raii::Device device{nullptr};
  vk::raii::Queue queue{nullptr};
  vk::raii::CommandPool commandPool{nullptr};
  bool framebufferResized = false;
  FramebufferSize framebufferSize;
  vk::raii::SwapchainKHR swapchain{nullptr};
  vk::Format swapchainFormat = vk::Format::eUndefined;  // of its images
  // The format the geometry pass draws the images through, and the pipelines' colour format:
  // the images' own, or their sRGB counterpart (chooseSwapchainFormat). Kept for the
  // renderer's life.
  vk::Format drawFormat = vk::Format::eUndefined;
  vk::Extent2D swapchainExtent{0, 0};
  vk::Extent2D extentLimit{0, 0};  // the largest extent the device can draw (deviceExtentLimit)
  std::vector<vk::raii::ImageView> swapchainImageViews;
  std::vector<ImageHandle> depthImages;
  std::vector<ImageViewHandle> depthImageViews;
  ShadowMapRef shadowMap;
  MaterialStorage materials;
  std::vector<vk::raii::Semaphore> imageAvailableSemaphores;
  std::vector<vk::raii::Semaphore> renderFinishedSemaphores;
  std::vector<vk::raii::Fence> inFlightFences;
  uint32_t frameIndex = 0;
  uint64_t framesBegun = 0;  // beginFrame calls so far: the number of the frame being drawn
  // What frames gave up, freed once no frame in flight reads it (FrameLifetime.h): collected
  // by beginFrame, flushed by the destructor before the managers go.
  ReleaseQueue releaseQueue;
  uint32_t imageIndex = 0;
  std::vector<vk::raii::CommandBuffer> commandBuffers;
  DrawStats drawStats;
  FrameRecord frameRecord;
  PresentRecord lastPresent;
  glm::vec4 clearColor{0.01f, 0.01f, 0.01f, 1.0f};
  uint32_t swapchainRebuilds = 0;  // how many times the swapchain was rebuilt
  bool pipelineStatisticsSupported = false;

  // Test read-back of the presented image (empty unless a capture was asked for).
  RendererDiagnostics* diagnostics = nullptr;
  bool captureRequested = false;
  bool capturePending = false;
  vk::raii::Buffer captureBuffer{nullptr};
  vk::raii::DeviceMemory captureMemory{nullptr};
  vk::DeviceSize captureSize = 0;

  // Declared in reverse order of destruction: buffers go first, images last.
  std::unique_ptr<ImageManager> imageManager;
  std::unique_ptr<PipelineManager> pipelineManager;
  std::unique_ptr<DescriptorManager> descriptorManager;
  std::unique_ptr<ShaderManager> shaderManager;
  std::unique_ptr<BufferManager> bufferManager;

 private:
  // Presents the frame held back by the last endFrame, if any: the presentation's result
  // (an out-of-date swapchain as VK_ERROR_OUT_OF_DATE_KHR), VK_SUCCESS when none is held.
  vk::Result presentHeldFrame();
  // The format chosen with the device, which the surface must still offer (else
  // std::runtime_error), and `extentLimit` for it.
  vk::SurfaceFormatKHR chooseFormatAndLimit();
  // chooseSwapchainExtent for the surface and the window now.
  SwapchainExtent extentChoice();
  // Notes whether the choice can be drawn, and says what a limited one draws, once for each
  // size asked and drawn.
  void reportExtent(const SwapchainExtent& choice);
  void buildSwapchain(vk::raii::SwapchainKHR oldSwapchain, vk::SurfaceFormatKHR format, vk::Extent2D extent);
  void createDepthImages(size_t count);
  void recordCapture(vk::raii::CommandBuffer& commandBuffer, vk::Image image);
  void finishCapture();
  void beginPassStatistics(uint32_t pass);
  void endPassStatistics(uint32_t pass);

  // A software device (Mesa's lavapipe) bins all of a pass's draws on one thread before its
  // rasterizer threads start, which is what a barrier or the end of the command buffer makes
  // it do, each time waiting for them to finish. A timestamp written within the pass also
  // makes it start rasterizing what was binned, without waiting: the rasterizers then shade
  // one part of the pass while the next part is binned. The timestamps are never read.
  void handOver();
  bool handOverPasses = false;  // a CPU device whose queue writes timestamps
  uint64_t handOverWork = 0;    // work drawn since the last hand-over of this frame
  uint32_t handOversUsed = 0;  // this frame's timestamp queries written
  vk::raii::QueryPool handOverQueries{nullptr};

  // Two queries (shadow, geometry) per frame slot; null until measurePasses(true).
  vk::raii::QueryPool statisticsQueries{nullptr};
  bool measuring = false;        // measurePasses' switch
  bool frameMeasured = false;    // the frame being recorded has its queries reset and in use
  int32_t measuredSlot = -1;     // slot of the last submitted measured frame
  // Keeping the shadow map (beginShadowPass): one 32-bit condition per frame slot.
  bool shadowKeepingSupported = false;  // the device has conditional rendering
  vk::raii::Buffer shadowConditions{nullptr};
  vk::raii::DeviceMemory shadowConditionMemory{nullptr};
  uint32_t* shadowConditionValues = nullptr;     // mapped for the renderer's lifetime
  std::vector<unsigned char> shadowInputs;       // what the pass being recorded noted
  std::vector<unsigned char> drawnShadowInputs;  // what the map was last drawn from
  std::vector<BufferRange> shadowReads;          // the buffer ranges the pass's draws read, in order
  std::vector<uint64_t> shadowReadHashes;
  bool inShadowPass = false;
  bool shadowPassRecorded = false;  // this frame recorded a shadow pass, not yet compared
  // At submission: the reads' contents join the notes, which are compared with those the map
  // was drawn from, and the slot's condition is written.
  void compareShadowInputs();
  bool shadowMapDrawn = false;         // a frame has drawn the map: it holds that frame's depth
  bool shadowInputsSteady = false;     // the last frame noted what the map was drawn from
  bool shadowPassConditional = false;  // the pass being recorded runs under its condition
  void createShadowConditions();

  vk::PhysicalDeviceType deviceType = vk::PhysicalDeviceType::eOther;
  SwapchainFormat formatChoice;    // chosen with the device, kept by every rebuild
  bool extentFits = true;          // the surface has an extent the device can draw
  SwapchainExtent reportedExtent;  // the choice last noted, so that a limit is said once
  bool heldFramesSuit = false;     // holdsFramesBack for the device and the swapchain
  bool heldFramesAllowed = true;   // allowHeldFrames
  bool holdBackPresent = false;    // frames are held back: both of the above
  int32_t heldImage = -1;          // image of the submitted frame not yet presented
  uint64_t heldFrame = 0;          // its number (framesBegun)
};

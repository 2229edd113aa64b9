// The program's one window, made with GLFW without a client API (the renderer draws into
// it through Vulkan). The constructor starts GLFW and opens the window, windowed or full
// screen on the primary monitor; a window system that cannot start ends the program with
// "Failed to init GLFW" and exit code 1. GLFW errors are printed as "ERROR %d: %s".
// The saved position and size serve the full-screen switch, which the game's toggle uses.
//
// The window gives the renderer what it needs of the window system (instance extensions, a
// surface, the framebuffer size; the renderer reaches them through WindowSurface), and the
// program its clock. Its events (keys, cursor, mouse buttons, framebuffer resizes) reach the
// one WindowEvents sink set with setEventSink, during pollEvents or waitEvents only; the sink must outlive the window or be detached (null)
// first. The window and framebuffer sizes are kept from GLFW's size events (read once when
// the window opens), so asking for them costs no round trip to the window system; a resize
// shows in them once the events that report it have been polled. `framebufferSize`, which
// the renderer asks when it builds a swapchain, still asks the window system. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <vulkan/vulkan_core.h>

struct GLFWwindow;

struct WindowProperties {
  std::string title;
  uint32_t width = 1280;
  uint32_t height = 768;
  bool fullscreen = false;
};

struct WindowSize {
  uint32_t width;
  uint32_t height;
};

// The saved windowed placement: position and size in screen coordinates.
struct WindowSetup {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

// GLFW's cursor-mode values.
enum class CursorMode : int { Normal = 0x34001, Hidden = 0x34002, Disabled = 0x34003 };

// Receives the window's events while they are polled.
class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  virtual void onKey(int key, int scancode, int action, int mods) = 0;
  virtual void onCursor(double x, double y) = 0;
  virtual void onMouseButton(int button, int action, int mods) = 0;
  virtual void onFramebufferResize(int width, int height) = 0;
  // The cursor's position right after its mode changed (from setCursorMode, not a poll): no
  // movement, but where the pointer is now, virtual or real.
  virtual void onCursorPlaced(double x, double y) {
    (void)x;
    (void)y;
  }
};

class Window {
 public:
  // Opens the window. A full-screen start overwrites the properties' width and height with
  // the monitor's video mode; without a monitor or mode it falls back to a window.
  explicit Window(WindowProperties* properties);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  GLFWwindow* getHandle() const { return handle; }
  void pollEvents();
  // Waits up to `timeout` seconds for an event, then handles what arrived.
  void waitEvents(double timeout);
  void setEventSink(WindowEvents* sink);
  WindowEvents* eventSink() const { return sink; }
  // Called from GLFW's size callbacks.
  void noteWindowSize(int width, int height);
  void noteFramebufferSize(int width, int height);
  // The window system's clock, in seconds.
  static double getTime();
  bool shouldClose() const;
  WindowSize getSize() const;
  void setTitle(const std::string& title);
  // Sets the mode, then tells the event sink where the cursor is now (onCursorPlaced): a
  // disabled cursor reports virtual positions, and the one shown again rests elsewhere.
  void setCursorMode(CursorMode mode);
  // The cursor's position in window coordinates, asked of the window system.
  glm::dvec2 cursorPosition() const;
  glm::vec2 getDevicePixelRatio() const;
  void saveSetup();
  WindowSetup getSetup() const { return {x, y, width, height}; }
  // The full-screen switch. enterFullScreen saves the windowed placement (saveSetup) and
  // moves the window onto the primary monitor at its video mode's size; without a monitor or
  // mode it does nothing and answers false. leaveFullScreen gives the window the saved
  // placement back (getSetup), on no monitor. The sizes follow once the events are polled.
  bool enterFullScreen();
  void leaveFullScreen();

  // The instance extensions the window system needs for presentation (may be empty).
  std::vector<const char*> requiredInstanceExtensions() const;
  // A new presentation surface on `instance`, owned by the caller; VK_NULL_HANDLE when the
  // window system cannot make one.
  VkSurfaceKHR createSurface(VkInstance instance) const;
  // The drawable area in pixels, asked of the window system; 0 x 0 while minimised.
  WindowSize framebufferSize() const;

  GLFWwindow* handle = nullptr;
  WindowEvents* sink = nullptr;
  int windowWidth = 0;
  int windowHeight = 0;
  int framebufferWidth = 0;
  int framebufferHeight = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

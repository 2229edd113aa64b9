/*
 * Binds one GLFW window to a Window object. The constructor stores the object in the handle's user
 * pointer, and the free callbacks above it look it up there. Size events first refresh the cached
 * sizes, and framebuffer, key, cursor and button events then go on to the attached sink, if there
 * is one. The remaining methods either answer from those cached sizes or ask GLFW directly. The
 * saved placement in x, y, width and height links entering full screen to leaving it.
 */
#include "engine/platform/Window.h"

#include <cstdio>
#include <string>

#include <vulkan/vulkan_core.h>
// After the Vulkan header, so that GLFW declares its surface functions.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "engine/core/Utils.h"

namespace {

void printGlfwError(int code, const char* description) {
  std::printf("ERROR %d: %s\n", code, description);
  std::fflush(stdout);
}

Window* windowOf(GLFWwindow* window) { return static_cast<Window*>(glfwGetWindowUserPointer(window)); }
// Null while no sink is attached, which is why every callback tests the result and drops the event
// otherwise.
WindowEvents* sinkOf(GLFWwindow* window) {
  Window* owner = windowOf(window);
  return owner ? owner->eventSink() : nullptr;
}

// The cached size is updated before the sink hears of the resize, so a sink that asks for the
// device pixel ratio in its handler already gets the new framebuffer size.
void framebufferCallback(GLFWwindow* window, int width, int height) {
  if (Window* owner = windowOf(window)) owner->noteFramebufferSize(width, height);
  if (WindowEvents* sink = sinkOf(window)) sink->onFramebufferResize(width, height);
}

void windowSizeCallback(GLFWwindow* window, int width, int height) {
  if (Window* owner = windowOf(window)) owner->noteWindowSize(width, height);
}

void keyCallback(GLFWwindow* window, int key, int scancode, int action, int mods) {
  if (WindowEvents* sink = sinkOf(window)) sink->onKey(key, scancode, action, mods);
}

void cursorCallback(GLFWwindow* window, double x, double y) {
  if (WindowEvents* sink = sinkOf(window)) sink->onCursor(x, y);
}

void mouseButtonCallback(GLFWwindow* window, int button, int action, int mods) {
  if (WindowEvents* sink = sinkOf(window)) sink->onMouseButton(button, action, mods);
}

}  // namespace

Window::Window(WindowProperties* properties) {
  // Installed first so that a failing start says why.
  glfwSetErrorCallback(printGlfwError);
  if (!glfwInit()) exitWithError("Failed to init GLFW");

  // Without this hint GLFW would create an OpenGL context for the window, and a Vulkan surface
  // cannot be made on such a window.
  glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);

  GLFWmonitor* monitor = nullptr;
  int createWidth = static_cast<int>(properties->width);
  int createHeight = static_cast<int>(properties->height);
  if (properties->fullscreen) {
    monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (mode) {
      // Keeps the requested size as the saved placement before the properties are overwritten, so
      // leaveFullScreen has a size to return to. Asking for 1280x768 on a 1920x1080 monitor saves
      // 1280x768 and creates the window at 1920x1080.
      width = static_cast<int32_t>(properties->width);
      height = static_cast<int32_t>(properties->height);
      properties->width = static_cast<uint32_t>(mode->width);
      properties->height = static_cast<uint32_t>(mode->height);
      createWidth = mode->width;
      createHeight = mode->height;
    } else {
      std::printf("No monitor for full screen; opening a window instead\n");
      // A monitor may exist without a video mode; passing it on would still open full screen.
      monitor = nullptr;
    }
  }

  handle = glfwCreateWindow(createWidth, createHeight, properties->title.c_str(), monitor, nullptr);
  if (!handle) {
    std::string message = "Failed to create the window (" + std::to_string(createWidth) + "x" +
                          std::to_string(createHeight) + ")";
    exitWithError(message.c_str());
  }
  // Set before the callbacks are registered, since they find their Window through it. The sizes
  // are read here because the callbacks report only later changes.
  glfwSetWindowUserPointer(handle, this);
  glfwGetWindowSize(handle, &windowWidth, &windowHeight);
  glfwGetFramebufferSize(handle, &framebufferWidth, &framebufferHeight);
  glfwSetFramebufferSizeCallback(handle, framebufferCallback);
  glfwSetWindowSizeCallback(handle, windowSizeCallback);
  glfwSetKeyCallback(handle, keyCallback);
  glfwSetCursorPosCallback(handle, cursorCallback);
  glfwSetMouseButtonCallback(handle, mouseButtonCallback);
}

Window::~Window() {
  if (handle) glfwDestroyWindow(handle);
}

void Window::pollEvents() { glfwPollEvents(); }

void Window::waitEvents(double timeout) { glfwWaitEventsTimeout(timeout); }

void Window::setEventSink(WindowEvents* newSink) { sink = newSink; }

void Window::noteWindowSize(int width, int height) {
  windowWidth = width;
  windowHeight = height;
}

void Window::noteFramebufferSize(int width, int height) {
  framebufferWidth = width;
  framebufferHeight = height;
}

double Window::getTime() { return glfwGetTime(); }

std::vector<const char*> Window::requiredInstanceExtensions() const {
  uint32_t count = 0;
  const char** names = glfwGetRequiredInstanceExtensions(&count);
  std::vector<const char*> extensions;
  // GLFW returns null when it cannot present through Vulkan, and the list then stays empty. The
  // strings belong to GLFW, so only the pointers are copied.
  for (uint32_t i = 0; names && i < count; ++i) extensions.push_back(names[i]);
  return extensions;
}

VkSurfaceKHR Window::createSurface(VkInstance instance) const {
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  if (glfwCreateWindowSurface(instance, handle, nullptr, &surface) != VK_SUCCESS) return VK_NULL_HANDLE;
  return surface;
}

WindowSize Window::framebufferSize() const {
  int w = 0;
  int h = 0;
  glfwGetFramebufferSize(handle, &w, &h);
  // Clamped before the conversion, as a negative int would turn into a huge unsigned size.
  return {static_cast<uint32_t>(w > 0 ? w : 0), static_cast<uint32_t>(h > 0 ? h : 0)};
}

bool Window::shouldClose() const { return glfwWindowShouldClose(handle) != 0; }

WindowSize Window::getSize() const {
  return {static_cast<uint32_t>(windowWidth > 0 ? windowWidth : 0), static_cast<uint32_t>(windowHeight > 0 ? windowHeight : 0)};
}

void Window::setTitle(const std::string& title) { glfwSetWindowTitle(handle, title.c_str()); }

void Window::setCursorMode(CursorMode mode) {
  glfwSetInputMode(handle, GLFW_CURSOR, static_cast<int>(mode));
  if (sink) {
    // Asked after the mode is set, so the sink gets the position that holds under the new mode.
    // The sink is called before setCursorMode returns.
    const glm::dvec2 at = cursorPosition();
    sink->onCursorPlaced(at.x, at.y);
  }
}

glm::dvec2 Window::cursorPosition() const {
  double x = 0.0;
  double y = 0.0;
  glfwGetCursorPos(handle, &x, &y);
  return {x, y};
}

glm::vec2 Window::getDevicePixelRatio() const {
  // A minimised window has no area: its ratio is taken as 1 rather than divided by zero.
  if (windowWidth <= 0 || windowHeight <= 0) return {1.0f, 1.0f};
  // A 2560-pixel-wide framebuffer in a window 1280 units wide gives 2.0. Both operands are cast
  // first, as integer division would drop the fraction.
  return {static_cast<float>(framebufferWidth) / static_cast<float>(windowWidth),
          static_cast<float>(framebufferHeight) / static_cast<float>(windowHeight)};
}

void Window::saveSetup() {
  glfwGetWindowPos(handle, &x, &y);
  glfwGetWindowSize(handle, &width, &height);
}

bool Window::enterFullScreen() {
  GLFWmonitor* monitor = glfwGetPrimaryMonitor();
  const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
  if (!mode) return false;
  // Must come before the switch, because afterwards GLFW would report the full-screen geometry.
  // The early return above leaves an earlier saved placement untouched.
  saveSetup();
  glfwSetWindowMonitor(handle, monitor, 0, 0, mode->width, mode->height, GLFW_DONT_CARE);
  return true;
}

void Window::leaveFullScreen() {
  const WindowSetup setup = getSetup();
  // A null monitor makes the window windowed again, and GLFW then ignores the refresh rate.
  glfwSetWindowMonitor(handle, nullptr, setup.x, setup.y, setup.width, setup.height, GLFW_DONT_CARE);
}

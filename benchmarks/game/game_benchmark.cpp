// The whole game as a player runs it: the real App (window, renderer, assets, the fifteen
// systems and the scenes) at 1280 x 768, in this process, with the engine's own frame loop,
// through its three screens in one run:
//   - the title screen (after a short warm-up),
//   - the game screen from its first frame on: first idle (the robot stands, the first wave
//     comes), then walking and firing (W and F held, the view turned by the mouse now and
//     then), until K ends the game (or the player dies first),
//   - the summary screen that follows.
// Keys and mouse reach the game through the X server (xdotool), as a player's would; the key
// releases at the start of a screen's window are not waited for, so that the window's first
// frame does not hold xdotool's run time (about 25 ms), which a player's release does not cost.
// For each screen it measures
//   - frames per second over the screen's window and second by second (median, 5th
//     percentile and worst whole second, and the list of every second's rate),
//   - frame times (median, 95th percentile, and each of the first twelve frames),
//   - what a frame records and waits for, per frame: draws, instances, pipeline and
//     descriptor-set binds, pushes, buffer binds, barriers, queries, descriptor writes, the
//     process's page faults and CPU time (all threads, the driver's included), and the CPU's
//     waits for the frame slot's fence, the image acquisition, the submission and the
//     presentation (Renderer::frameRecord),
//   - the milliseconds per frame of every system, from the engine's own timing record
//     (Engine::systemStatistics: each execute and render sample is read right after the call
//     that made it, so a system drawn in both passes is shown per pass),
//   - where each frame's time goes: the scene update, begin frame, the two passes' recording
//     and end frame (submit and present, where the software driver's rendering shows),
//   - the triangles and fragments of one frame after each window (the device's pipeline
//     statistics, where it has them),
// and, on the game screen after its window (the robot standing), the time from a key press
// to the first presented frame that shows its effect: U (the interface off and on) pressed
// `--presses` times at random moments by a second keyboard, a thread of the benchmark's own
// that makes XTEST key events on an X connection of its own; for each press, the time of the
// press, of the event poll that read it, and of the return of the presentation of the frame
// that poll began (the frame whose interface shows the change),
// and once: the start-up, from main's start (and from the process start, in the kernel's
// 10 ms ticks) to the first presented frame, i.e. the return of the first endFrame, and the
// peak resident memory (VmHWM; getrusage's ru_maxrss agrees with it).
// It prints the game's own output first, then (after the App's teardown) the figures as
// Markdown tables.
//
// Run (the validation layer is off unless --validation is given, since it costs a lot of
// frame time; it is turned off even when VK_INSTANCE_LAYERS asks for it):
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.json tests/with-xvfb build/release/benchmarks/game/game_benchmark
// from the repository's root, with the options
//   --seconds=S   length of the title and summary windows (default 5)
//   --warmup=S    title frames before the title window (default 2)
//   --idle=S      seconds the robot stands at the game's start (default 12)
//   --play=S      seconds of walking and firing after that, then K (default 10)
//   --seed=N      fixes the game's look and enemy places, so that runs can be compared
//   --leave-out=NAME[:update|:shadow|:geometry]   leaves a registered system out of its
//                 updates, or of one pass, or (without a suffix) of all three; repeatable
//   --presses=N   key presses for the key-to-picture time (default 20; 0: none)
//   --present-at-once   every frame presented at once, also where the renderer would hold
//                 frames back (Renderer::allowHeldFrames), to measure what holding back does
//   --validation  the Khronos validation layer on
// Needs an X display (with-xvfb gives it a private one), xdotool, and libX11 and libXtst
// (opened at run time; without them the key-to-picture time is left out).
//
// The program changes no file of the game: it reads no config.txt (the settings are the
// built-in defaults with the size above) and writes nothing. Exit code 0 when every figure
// was taken, 1 when the game could not be run through (no Space reached it, the summary never
// came, or a window could not be measured).
//
// Main thread only, like the game itself, but for the second keyboard's thread, which only
// makes X events and notes their times.
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/Config.h"
#include "engine/platform/Window.h"
#include "engine/render/DescriptorManager.h"
#include "engine/render/Renderer.h"
#include "game/App.h"
#include "game/scenes/Game.h"
#include "game/scenes/Menu.h"
#include "game/scenes/Summary.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

struct LeftOut {
  std::string name;
  SystemRun run;
};

struct Options {
  double seconds = 5.0;
  double warmup = 2.0;
  double idle = 12.0;
  double play = 10.0;
  bool validation = false;
  std::optional<unsigned> seed;  // the game's look and enemy places; unset: random, as in the game
  std::vector<LeftOut> leftOut;
  unsigned presses = 20;       // key presses for the key-to-picture time
  bool presentAtOnce = false;  // frames never held back from presentation
};

// "--presses=N" with N from 0 to 1000, or false.
bool parsePresses(const char* arg, unsigned& presses) {
  if (std::strncmp(arg, "--presses=", 10) != 0) return false;
  char* end = nullptr;
  const unsigned long parsed = std::strtoul(arg + 10, &end, 10);
  if (end == arg + 10 || *end != '\0' || arg[10] == '-' || parsed > 1000) return false;
  presses = static_cast<unsigned>(parsed);
  return true;
}

// "--seed=N" with N a whole number below 2^32, or false.
bool parseSeed(const char* arg, std::optional<unsigned>& seed) {
  if (std::strncmp(arg, "--seed=", 7) != 0) return false;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(arg + 7, &end, 10);
  if (end == arg + 7 || *end != '\0' || arg[7] == '-' || parsed > 0xFFFFFFFFull) return false;
  seed = static_cast<unsigned>(parsed);
  return true;
}

// "--name=value" as a non-negative number of seconds, or false.
bool parseSeconds(const char* arg, const char* name, double& value) {
  const size_t length = std::strlen(name);
  if (std::strncmp(arg, name, length) != 0 || arg[length] != '=') return false;
  char* end = nullptr;
  const double parsed = std::strtod(arg + length + 1, &end);
  if (end == arg + length + 1 || *end != '\0' || !(parsed >= 0.0) || parsed > 3600.0) return false;
  value = parsed;
  return true;
}

// "--leave-out=NAME[:update|:shadow|:geometry]": one entry per run it names, or false.
bool parseLeaveOut(const char* arg, std::vector<LeftOut>& leftOut) {
  const char* prefix = "--leave-out=";
  if (std::strncmp(arg, prefix, std::strlen(prefix)) != 0) return false;
  const std::string value = arg + std::strlen(prefix);
  const size_t colon = value.find(':');
  const std::string name = value.substr(0, colon);
  const std::string run = colon == std::string::npos ? "" : value.substr(colon + 1);
  if (name.empty()) return false;
  if (run.empty() || run == "update") leftOut.push_back({name, SystemRun::Update});
  if (run.empty() || run == "shadow") leftOut.push_back({name, SystemRun::ShadowPass});
  if (run.empty() || run == "geometry") leftOut.push_back({name, SystemRun::GeometryPass});
  return run.empty() || run == "update" || run == "shadow" || run == "geometry";
}

// The time since the process was started (exec), from /proc/self/stat's start time in
// clock ticks since boot and the boot-time clock; negative when not readable.
double millisecondsSinceProcessStart() {
  std::ifstream file("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command name (field 2) is in parentheses and may hold spaces: count after it.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1.0;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  unsigned long long startTicks = 0;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) startTicks = std::strtoull(field.c_str(), nullptr, 10);
  }
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  timespec now{};
  if (startTicks == 0 || ticksPerSecond <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1.0;
  const double nowMs = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1.0e6;
  return nowMs - static_cast<double>(startTicks) * 1000.0 / static_cast<double>(ticksPerSecond);
}

// The peak resident set so far, in KiB: VmHWM, or getrusage's ru_maxrss without /proc.
long peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

long maxrssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// This process's visible X window (the game's window), as xdotool finds it; empty when none.
std::string ownWindowId() {
  const std::string command = "xdotool search --onlyvisible --pid " + std::to_string(getpid()) + " 2>/dev/null";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    pclose(pipe);
  }
  return output.substr(0, output.find('\n'));
}

// An input event through the X server in the game's window, as a player's keyboard or mouse
// makes it (xdotool: focus the window, then an XTEST event), e.g. "keydown space" or
// "mousemove_relative -- 40 0". With `wait` false the event is sent from a process of its own
// so that the frame loop is held for as little as a fork takes. False when the window was not
// found or (waiting) xdotool failed.
bool sendInput(const std::string& window, const std::string& event, bool wait) {
  if (window.empty()) return false;
  std::string command = "xdotool windowfocus --sync " + window + " " + event + " >/dev/null 2>&1";
  if (!wait) command = "(" + command + ") &";
  return std::system(command.c_str()) == 0;
}

// A second keyboard on the X server: key presses made through the XTEST extension on an X
// connection of its own, from a thread of its own, at random moments that have nothing to
// do with the game's frames, as a player's are. libX11 and libXtst (which xdotool uses too)
// are opened at run time, so the build needs no headers of theirs. A press's time is noted
// just before the event is made, and the event is made (XSync) before the next is planned.
class SecondKeyboard {
 public:
  SecondKeyboard() {
    x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x11 || !xtst) return;
    openDisplay = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
    closeDisplay = reinterpret_cast<CloseDisplay>(dlsym(x11, "XCloseDisplay"));
    stringToKeysym = reinterpret_cast<StringToKeysym>(dlsym(x11, "XStringToKeysym"));
    keysymToKeycode = reinterpret_cast<KeysymToKeycode>(dlsym(x11, "XKeysymToKeycode"));
    sync = reinterpret_cast<Sync>(dlsym(x11, "XSync"));
    fakeKey = reinterpret_cast<FakeKey>(dlsym(xtst, "XTestFakeKeyEvent"));
    if (!openDisplay || !closeDisplay || !stringToKeysym || !keysymToKeycode || !sync || !fakeKey) return;
    display = openDisplay(nullptr);
  }
  ~SecondKeyboard() {
    join();
    if (display) closeDisplay(display);
    if (xtst) dlclose(xtst);
    if (x11) dlclose(x11);
  }
  SecondKeyboard(const SecondKeyboard&) = delete;
  SecondKeyboard& operator=(const SecondKeyboard&) = delete;

  bool usable() const { return display != nullptr; }

  // Presses and releases `key` (an X key name, "u") `count` times from the thread, each
  // press after a pause drawn evenly from [minMs, maxMs], held for 30 ms.
  void start(const char* key, unsigned count, int minMs, int maxMs, unsigned seed) {
    if (!display || worker.joinable()) return;
    const unsigned keycode = keysymToKeycode(display, stringToKeysym(key));
    worker = std::thread([this, keycode, count, minMs, maxMs, seed] {
      std::mt19937 random(seed);
      std::uniform_int_distribution<int> pause(minMs, maxMs);
      for (unsigned i = 0; i < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        {
          std::lock_guard<std::mutex> lock(mutex);
          presses.push_back(Clock::now());
        }
        fakeKey(display, keycode, 1, 0);
        sync(display, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        fakeKey(display, keycode, 0, 0);
        sync(display, 0);
      }
      std::lock_guard<std::mutex> lock(mutex);
      finished = true;
    });
  }
  void join() {
    if (worker.joinable()) worker.join();
  }
  bool done() {
    std::lock_guard<std::mutex> lock(mutex);
    return finished;
  }
  // The time of press i, or nothing when it has not been made.
  std::optional<Clock::time_point> press(size_t i) {
    std::lock_guard<std::mutex> lock(mutex);
    if (i >= presses.size()) return std::nullopt;
    return presses[i];
  }

 private:
  using OpenDisplay = void* (*)(const char*);
  using CloseDisplay = int (*)(void*);
  using StringToKeysym = unsigned long (*)(const char*);
  using KeysymToKeycode = unsigned char (*)(void*, unsigned long);
  using Sync = int (*)(void*, int);
  using FakeKey = int (*)(void*, unsigned, int, unsigned long);
  void* x11 = nullptr;
  void* xtst = nullptr;
  OpenDisplay openDisplay = nullptr;
  CloseDisplay closeDisplay = nullptr;
  StringToKeysym stringToKeysym = nullptr;
  KeysymToKeycode keysymToKeycode = nullptr;
  Sync sync = nullptr;
  FakeKey fakeKey = nullptr;
  void* display = nullptr;  // used by the thread only, once started
  std::thread worker;
  std::mutex mutex;
  std::vector<Clock::time_point> presses;
  bool finished = false;
};

// One key press of the key-to-picture measurement: when the game's event poll read it, the
// number of the frame that poll began, and when that frame's presentation returned.
struct KeyPress {
  Clock::time_point polled;
  uint64_t frame = 0;
  std::optional<Clock::time_point> presented;
};

// The parts of one pass of the engine loop, from the start of one update to the next.
enum FramePhase : size_t { SCENE_UPDATE, BEGIN_FRAME, SHADOW_RECORDING, GEOMETRY_RECORDING, END_FRAME, kFramePhases };
const char* const kFramePhaseNames[kFramePhases] = {
    "Scene update (the scene's code and its systems' execute)",
    "Begin frame (wait for the frame slot's fence, acquire the image, begin the shadow pass)",
    "Shadow pass recording (the systems' render calls)",
    "Geometry pass recording (end shadow pass, begin geometry pass, the systems' render calls)",
    "End frame (end the pass, submit, present), then the clock, event poll, input and scene flush",
};

// Per-frame milliseconds of one system in one window.
struct SystemTimes {
  double execute = 0.0;
  double shadow = 0.0;
  double geometry = 0.0;
  double total() const { return execute + shadow + geometry; }
};

// What the frames of a window recorded and waited for, summed over its frames.
struct RecordSums {
  double draws = 0, instances = 0, pipelineBinds = 0, descriptorSetBinds = 0, pushes = 0, vertexBufferBinds = 0,
         indexBufferBinds = 0, barriers = 0, queries = 0, descriptorWrites = 0, pageFaults = 0, cpuMs = 0;
  double fenceWaitMs = 0, acquireMs = 0, submitMs = 0, presentMs = 0;
  double shadowConditional = 0, shadowKept = 0;
};

// The process's minor and major page faults so far.
double pageFaultsSoFar() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_minflt + usage.ru_majflt);
}

// The CPU time of all the process's threads so far (the driver's included), ms.
double cpuMillisecondsSoFar() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// One measured window: frame intervals, the times frames ended, and the systems' samples and
// the frame records summed over its frames.
struct Measure {
  bool taken = false;
  std::string note;  // how the window ended, when not as planned
  Clock::time_point start;
  Clock::time_point end;
  std::vector<double> frames;                  // frame intervals, ms
  std::vector<double> ends;                    // when each frame ended, ms since start
  std::map<std::string, SystemTimes> systems;  // summed over the frames
  std::array<double, kFramePhases> phases{};   // summed over the frames, ms
  RecordSums record;                           // summed over the frames
  long peakKiB = 0;                            // VmHWM at the window's end
  bool passesCounted = false;                  // the device counted one frame after the window
  std::array<PassStatistics, 2> passes{};      // shadow, geometry

  double seconds() const { return millisecondsBetween(start, end) / 1000.0; }
  double fps() const { return frames.empty() ? 0.0 : static_cast<double>(frames.size()) / seconds(); }
  static double percentileOf(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
    return values[at];
  }
  double percentile(double p) const { return percentileOf(frames, p); }
  // Frames that ended in each whole second of the window (a last, partial second is left out).
  std::vector<double> perSecond() const {
    std::vector<double> counts(static_cast<size_t>(seconds()), 0.0);
    for (double t : ends) {
      const size_t second = static_cast<size_t>(t / 1000.0);
      if (second < counts.size()) counts[second] += 1.0;
    }
    return counts;
  }
  double worstSecond() const {
    const std::vector<double> rates = perSecond();
    return rates.empty() ? 0.0 : *std::min_element(rates.begin(), rates.end());
  }
  double meanFrame() const {
    double sum = 0.0;
    for (double f : frames) sum += f;
    return frames.empty() ? 0.0 : sum / static_cast<double>(frames.size());
  }
  // The per-frame mean of a system's figures.
  SystemTimes perFrame(const std::string& name) const {
    auto it = systems.find(name);
    if (it == systems.end() || frames.empty()) return {};
    const double n = static_cast<double>(frames.size());
    return {it->second.execute / n, it->second.shadow / n, it->second.geometry / n};
  }
};

enum Screen : size_t { TITLE, GAME, SUMMARY, kScreens };
const char* const kScreenNames[kScreens] = {"Title screen", "Game screen", "Summary screen"};

// Everything one run measured; kept beyond the App's teardown.
struct Figures {
  Options options;
  std::string failure;  // empty when the run went through
  Clock::time_point mainStart, constructed, initialised, firstPresented;
  bool presented = false;
  double processToMain = -1.0;
  double firstPresentedSinceProcess = -1.0;
  double gameSetupMs = 0.0;
  double firstWaveSeconds = -1.0;  // since the game screen's first frame
  std::array<Measure, kScreens> screens;
  std::vector<std::string> systemNames;  // every registered system
  std::vector<double> keyToPoll;         // per key press: press to the event poll that read it, ms
  std::vector<double> keyToPicture;      // press to the presentation of the frame showing it, ms
  std::string latencyNote;               // why the key presses were not all measured
  bool heldFrames = false;               // the renderer held frames back from presentation
  // Names of systems that ran more than once in one measured pass (only the last sample is seen).
  std::vector<std::string> repeated;
  long peakKiB = 0;
  long maxrssKiB = 0;

  bool complete() const {
    return failure.empty() && std::all_of(screens.begin(), screens.end(), [](const Measure& m) { return m.taken; });
  }
};

// The real App with observation hooks around its own update and draw: the engine loop,
// the scenes and the systems are the game's. The hooks follow the run through its phases
// and set `quit` when the last window is complete or the run cannot go on.
class BenchApp : public App {
 public:
  enum class Phase {
    TitleWarmup,
    TitleWindow,
    WaitForGame,
    GameWindow,
    KeyPresses,
    WaitForSummary,
    SummaryWindow,
    LastCount,
    Done
  };

  BenchApp(WindowProperties* properties, const VolumeProperties* volume, Figures& figures)
      : App(properties, volume), figures(figures) {
    figures.constructed = Clock::now();
  }

  void init() override {
    App::init();
    for (const LeftOut& entry : figures.options.leftOut) leaveOut(entry.name, entry.run);
    // After the game's own listener: the interface has changed when this one hears the key.
    input->keyListeners.push_back([this](const KeyEvent& event) {
      if (phase != Phase::KeyPresses || event.key != kPressedKey || event.action != PRESS) return;
      // The poll runs before beginFrame: the frame it begins is the next one.
      keyPresses.push_back(KeyPress{Clock::now(), renderer->framesBegun + 1, std::nullopt});
    });
    figures.initialised = Clock::now();
  }

  void update() override {
    const Clock::time_point now = Clock::now();
    ++updates;
    // The previous pass's endFrame has returned: the previous frame is presented.
    if (updates == 2) {
      figures.firstPresented = now;
      figures.presented = true;
      figures.firstPresentedSinceProcess = millisecondsSinceProcessStart();
    }
    if (current && drawn) recordFrame(*current, now);
    lastMark = now;
    frame.clear();
    drawn = false;
    if (counting) {
      // The frame after the window was recorded with the device's pass counters on.
      counting->passes = renderer->lastPassStatistics();
      counting->passesCounted = true;
      renderer->measurePasses(false);
      counting = nullptr;
    }
    advance(now);
    if (phase == Phase::Done) {
      quit = true;
      return;
    }

    updateStart = Clock::now();
    App::update();
    updateEnd = Clock::now();
    collect([](SystemTimes& t, double ms) { t.execute += ms; }, true);

    if (phase == Phase::WaitForGame && dynamic_cast<Game*>(activeScene)) {
      // The Space press has been read and the game's world built within this update.
      figures.gameSetupMs = millisecondsBetween(updateStart, updateEnd);
      // Not waited for: the window starts here, and a player's key release costs the game
      // nothing.
      sendInput(window, "keyup space", false);
      begin(figures.screens[GAME], updateEnd);
      phase = Phase::GameWindow;
    }
  }

  void draw(Context& context, RenderPassStage stage) override {
    if (stage == SHADOW_PASS) shadowStart = Clock::now();
    App::draw(context, stage);
    if (stage == SHADOW_PASS) {
      shadowEnd = Clock::now();
      collect([](SystemTimes& t, double ms) { t.shadow += ms; }, false);
    } else {
      geometryEnd = Clock::now();
      drawn = true;
      collect([](SystemTimes& t, double ms) { t.geometry += ms; }, false);
    }
  }

 private:
  // The frame that ended at `now` (its endFrame has returned) into the window's figures.
  void recordFrame(Measure& measure, Clock::time_point now) {
    const double marks[kFramePhases + 1] = {0.0,
                                            millisecondsBetween(updateStart, updateEnd),
                                            millisecondsBetween(updateEnd, shadowStart),
                                            millisecondsBetween(shadowStart, shadowEnd),
                                            millisecondsBetween(shadowEnd, geometryEnd),
                                            millisecondsBetween(geometryEnd, now)};
    for (size_t i = 0; i < kFramePhases; ++i) measure.phases[i] += marks[i + 1];
    measure.frames.push_back(millisecondsBetween(lastMark, now));
    measure.ends.push_back(millisecondsBetween(measure.start, now));
    for (auto& [name, times] : frame) {
      SystemTimes& sum = measure.systems[name];
      sum.execute += times.execute;
      sum.shadow += times.shadow;
      sum.geometry += times.geometry;
    }
    const FrameRecord& r = renderer->frameRecord;
    RecordSums& sum = measure.record;
    sum.draws += renderer->drawStats.drawCalls;
    sum.instances += renderer->drawStats.instances;
    sum.pipelineBinds += r.pipelineBinds;
    sum.descriptorSetBinds += r.descriptorSetBinds;
    sum.pushes += r.pushes;
    sum.vertexBufferBinds += r.vertexBufferBinds;
    sum.indexBufferBinds += r.indexBufferBinds;
    sum.barriers += r.barriers;
    sum.queries += r.queries;
    sum.shadowConditional += r.shadowPassConditional ? 1.0 : 0.0;
    sum.shadowKept += r.shadowMapKept ? 1.0 : 0.0;
    sum.fenceWaitMs += r.fenceWaitMs;
    sum.acquireMs += r.acquireMs;
    sum.submitMs += r.submitMs;
    sum.presentMs += r.presentMs;
    const double writes = static_cast<double>(renderer->descriptorManager->writesMade());
    const double faults = pageFaultsSoFar();
    const double cpu = cpuMillisecondsSoFar();
    sum.descriptorWrites += writes - lastWrites;
    sum.pageFaults += faults - lastFaults;
    sum.cpuMs += cpu - lastCpu;
    lastWrites = writes;
    lastFaults = faults;
    lastCpu = cpu;
  }

  // The phase changes, at a frame boundary.
  void advance(Clock::time_point now) {
    const double phaseSeconds = millisecondsBetween(phaseStart, now) / 1000.0;
    const Options& options = figures.options;
    switch (phase) {
      case Phase::TitleWarmup:
        if (updates == 1) phaseStart = now;
        if (updates >= 2 && phaseSeconds >= options.warmup) {
          if (!dynamic_cast<Menu*>(activeScene)) return fail("the title screen is not shown");
          window = ownWindowId();
          begin(figures.screens[TITLE], now);
          phase = Phase::TitleWindow;
        }
        break;
      case Phase::TitleWindow:
        if (windowSeconds(TITLE, now) >= options.seconds && figures.screens[TITLE].frames.size() >= 2) {
          finish(figures.screens[TITLE], now);
          if (!sendInput(window, "keydown space", true)) return fail("xdotool could not press Space in the game's window");
          phase = Phase::WaitForGame;
          phaseStart = now;
        }
        break;
      case Phase::WaitForGame:
        if (phaseSeconds > 120.0) {
          sendInput(window, "keyup space", true);
          return fail("Space on the title screen started no game within 120 s");
        }
        break;
      case Phase::GameWindow:
        playGame(now);
        break;
      case Phase::KeyPresses: measureKeyPresses(now, phaseSeconds); break;
      case Phase::WaitForSummary:
        if (dynamic_cast<Summary*>(activeScene)) {
          sendInput(window, "keyup k", false);
          begin(figures.screens[SUMMARY], now);
          phase = Phase::SummaryWindow;
        } else if (phaseSeconds > 60.0) {
          sendInput(window, "keyup k", true);
          return fail("K ended no game within 60 s");
        }
        break;
      case Phase::SummaryWindow:
        if (!dynamic_cast<Summary*>(activeScene)) return fail("the summary screen went away");
        if (windowSeconds(SUMMARY, now) >= options.seconds && figures.screens[SUMMARY].frames.size() >= 2) {
          finish(figures.screens[SUMMARY], now);
          phase = Phase::LastCount;
        }
        break;
      case Phase::LastCount:
        // The frame after the summary's window has been drawn with the device counting.
        phase = Phase::Done;
        break;
      case Phase::Done:
        break;
    }
  }

  // The game screen's script: stand for `idle` seconds, then walk and fire for `play`
  // seconds, turning the view a little every two seconds, then K. The window ends with the
  // game (the frame before the summary's first).
  void playGame(Clock::time_point now) {
    Measure& game = figures.screens[GAME];
    const double seconds = windowSeconds(GAME, now);
    const Options& options = figures.options;
    auto* scene = dynamic_cast<Game*>(activeScene);
    if (!scene) {
      // The player died before K: the summary is already up.
      finish(game, now);
      game.note = "the player died after " + fixed(seconds, 1) + " s";
      releasePlayKeys();
      begin(figures.screens[SUMMARY], Clock::now());
      phase = Phase::SummaryWindow;
      return;
    }
    if (figures.firstWaveSeconds < 0.0 && scene->waveCount >= 1) figures.firstWaveSeconds = seconds;
    if (!playing && seconds >= options.idle) {
      sendInput(window, "keydown w", false);
      sendInput(window, "keydown f", false);
      playing = true;
      lastTurn = seconds;
    }
    if (playing && seconds - lastTurn >= 2.0) {
      sendInput(window, "mousemove_relative -- 60 0", false);
      lastTurn = seconds;
    }
    if (seconds >= options.idle + options.play) {
      finish(game, now);
      releasePlayKeys();
      if (options.presses == 0) return endGame(now);
      if (!keyboard.usable()) {
        figures.latencyNote = "no second keyboard (libX11, libXtst or the display could not be opened)";
        return endGame(now);
      }
      // The game's window has the focus (xdotool gave it); the presses go to it.
      keyboard.start("u", options.presses, 150, 350, options.seed.value_or(std::random_device{}()));
      phase = Phase::KeyPresses;
      phaseStart = now;
    }
  }

  // K, held until the summary is up: the game reads its keys once a frame.
  void endGame(Clock::time_point now) {
    sendInput(window, "keydown k", true);
    phase = Phase::WaitForSummary;
    phaseStart = now;
  }

  // Each frame while the second keyboard presses U: the presses whose frame has now been
  // presented get that presentation's time (frames are presented in order, one an endFrame).
  void measureKeyPresses(Clock::time_point now, double phaseSeconds) {
    const PresentRecord& last = renderer->lastPresent;
    for (KeyPress& press : keyPresses) {
      if (!press.presented && last.frame >= press.frame) press.presented = last.at;
    }
    const bool dead = !dynamic_cast<Game*>(activeScene);
    const bool allSeen =
        keyboard.done() && keyPresses.size() >= figures.options.presses &&
        std::all_of(keyPresses.begin(), keyPresses.end(), [](const KeyPress& p) { return p.presented; });
    const bool late = phaseSeconds > 10.0 + 1.0 * figures.options.presses;
    if (!dead && !allSeen && !late) return;
    keyboard.join();
    // Each press read is timed from the last press made before the poll that read it, so that
    // a press lost or read twice leaves the others paired right.
    for (const KeyPress& read : keyPresses) {
      if (!read.presented) continue;
      std::optional<Clock::time_point> pressed;
      for (size_t i = 0; const std::optional<Clock::time_point> made = keyboard.press(i); ++i) {
        if (*made <= read.polled) pressed = made;
      }
      if (!pressed) continue;
      figures.keyToPoll.push_back(millisecondsBetween(*pressed, read.polled));
      figures.keyToPicture.push_back(millisecondsBetween(*pressed, *read.presented));
    }
    if (dead) figures.latencyNote = "the player died during the key presses";
    if (late) figures.latencyNote = "not every key press reached a presented frame";
    if (dead) {
      begin(figures.screens[SUMMARY], Clock::now());
      phase = Phase::SummaryWindow;
      return;
    }
    endGame(now);
  }

  void releasePlayKeys() {
    if (!playing) return;
    sendInput(window, "keyup w", true);
    sendInput(window, "keyup f", true);
    playing = false;
  }

  double windowSeconds(Screen screen, Clock::time_point now) const {
    return millisecondsBetween(figures.screens[screen].start, now) / 1000.0;
  }

  void begin(Measure& measure, Clock::time_point now) {
    measure = Measure{};
    measure.start = now;
    current = &measure;
    lastWrites = static_cast<double>(renderer->descriptorManager->writesMade());
    lastFaults = pageFaultsSoFar();
    lastCpu = cpuMillisecondsSoFar();
  }
  void finish(Measure& measure, Clock::time_point now) {
    measure.end = now;
    measure.taken = true;
    measure.peakKiB = peakResidentKiB();
    current = nullptr;
    // The device counts the next frame's triangles and fragments, where it can.
    if (renderer->measurePasses(true)) counting = &measure;
  }
  void fail(const std::string& why) {
    figures.failure = why;
    current = nullptr;
    releasePlayKeys();
    phase = Phase::Done;
  }

  // Adds every system's sample taken since the last look into this frame's figures.
  template <typename Add>
  void collect(Add add, bool execute) {
    for (auto& [name, stats] : systemStatistics) {
      Seen& seen = counts[name];
      const int32_t count = execute ? stats.executeCount : stats.renderCount;
      int32_t& last = execute ? seen.execute : seen.render;
      if (count == last) continue;
      if (current && count - last > 1 && std::find(figures.repeated.begin(), figures.repeated.end(), name) == figures.repeated.end()) {
        figures.repeated.push_back(name);
      }
      last = count;
      add(frame[name], static_cast<double>(execute ? stats.executeTime : stats.renderTime));
    }
  }

  static std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
  }

  struct Seen {
    int32_t execute = 0;
    int32_t render = 0;
  };
  static constexpr int kPressedKey = 85;  // U: the game screen's interface off and on
  Figures& figures;
  SecondKeyboard keyboard;
  std::vector<KeyPress> keyPresses;
  Phase phase = Phase::TitleWarmup;
  int64_t updates = 0;
  std::string window;  // the game's X window, for xdotool
  bool playing = false;
  double lastTurn = 0.0;
  std::map<std::string, Seen> counts;
  std::map<std::string, SystemTimes> frame;  // the samples of the frame under way
  Measure* current = nullptr;   // the window being measured
  Measure* counting = nullptr;  // the window whose next frame the device counts
  bool drawn = false;           // the frame under way has reached the end of its geometry pass
  double lastWrites = 0.0, lastFaults = 0.0, lastCpu = 0.0;
  Clock::time_point lastMark, phaseStart, updateStart, updateEnd, shadowStart, shadowEnd, geometryEnd;
};

std::string fixed(double value, int decimals = 2) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string loadAverage() {
  double load[3] = {0.0, 0.0, 0.0};
  if (getloadavg(load, 3) != 3) return "unknown";
  return fixed(load[0]) + ", " + fixed(load[1]) + ", " + fixed(load[2]);
}

// One table row with a cell per screen; `value` gives a screen's cell ("n/a" where the screen
// was not measured).
template <typename Value>
void printRow(const Figures& figures, const char* label, Value value) {
  std::printf("| %s |", label);
  for (const Measure& m : figures.screens) std::printf(" %s |", m.taken ? value(m).c_str() : "n/a");
  std::printf("\n");
}

void printReport(const Figures& figures) {
  const auto& screens = figures.screens;
  std::printf("\n## Game benchmark: 1280 x 768, validation %s, frames %s, seed %s, load average %s\n\n",
              figures.options.validation ? "on" : "off",
              figures.heldFrames ? "held back one frame" : "presented at once",
              figures.options.seed ? std::to_string(*figures.options.seed).c_str() : "random", loadAverage().c_str());
  if (!figures.options.leftOut.empty()) {
    const char* runs[] = {"update", "shadow", "geometry"};
    std::printf("Left out:");
    for (const LeftOut& entry : figures.options.leftOut) {
      std::printf(" %s:%s", entry.name.c_str(), runs[static_cast<int>(entry.run)]);
    }
    std::printf("\n\n");
  }
  std::printf("| Figure | %s | %s | %s |\n|---|---:|---:|---:|\n", kScreenNames[0], kScreenNames[1], kScreenNames[2]);
  printRow(figures, "Frames per second", [](const Measure& m) { return fixed(m.fps(), 1); });
  printRow(figures, "Frames per second, median second", [](const Measure& m) {
    return fixed(Measure::percentileOf(m.perSecond(), 0.5), 0);
  });
  printRow(figures, "Frames per second, 5th percentile second", [](const Measure& m) {
    return fixed(Measure::percentileOf(m.perSecond(), 0.05), 0);
  });
  printRow(figures, "Frames per second, worst second", [](const Measure& m) { return fixed(m.worstSecond(), 0); });
  printRow(figures, "Frame time, mean (ms)", [](const Measure& m) { return fixed(m.meanFrame(), 1); });
  printRow(figures, "Frame time, median (ms)", [](const Measure& m) { return fixed(m.percentile(0.5), 1); });
  printRow(figures, "Frame time, 95th percentile (ms)", [](const Measure& m) { return fixed(m.percentile(0.95), 1); });
  printRow(figures, "Frames measured (over s)", [](const Measure& m) {
    return std::to_string(m.frames.size()) + " (" + fixed(m.seconds(), 1) + ")";
  });
  auto passCell = [](uint64_t PassStatistics::*count) {
    return [count](const Measure& m) {
      if (!m.passesCounted) return std::string("n/a");
      return std::to_string(m.passes[0].*count) + " / " + std::to_string(m.passes[1].*count);
    };
  };
  printRow(figures, "Triangles in a frame after the window (shadow / geometry pass)", passCell(&PassStatistics::triangles));
  printRow(figures, "Fragment shader invocations in a frame after the window (shadow / geometry pass)",
           passCell(&PassStatistics::fragments));
  printRow(figures, "Peak resident memory at the window's end (MiB)",
           [](const Measure& m) { return fixed(static_cast<double>(m.peakKiB) / 1024.0, 1); });

  std::printf("\nFrames per second, second by second:\n\n");
  for (size_t i = 0; i < kScreens; ++i) {
    std::printf("- %s:", kScreenNames[i]);
    for (double rate : screens[i].perSecond()) std::printf(" %.0f", rate);
    if (!screens[i].note.empty()) std::printf(" (%s)", screens[i].note.c_str());
    std::printf("\n");
  }
  if (figures.firstWaveSeconds >= 0.0) {
    std::printf("- The first wave came %.1f s into the game; walking and firing from %.0f s on.\n",
                figures.firstWaveSeconds, figures.options.idle);
  }
  std::printf("\nThe first frames of each screen (ms):\n\n");
  for (size_t i = 0; i < kScreens; ++i) {
    std::printf("- %s:", kScreenNames[i]);
    const size_t shown = std::min<size_t>(screens[i].frames.size(), 12);
    for (size_t f = 0; f < shown; ++f) std::printf(" %.0f", screens[i].frames[f]);
    std::printf("\n");
  }

  std::printf("\n| Per frame (mean) | %s | %s | %s |\n|---|---:|---:|---:|\n", kScreenNames[0], kScreenNames[1], kScreenNames[2]);
  auto perFrame = [](double RecordSums::*field, int decimals) {
    return [field, decimals](const Measure& m) {
      return fixed(m.frames.empty() ? 0.0 : m.record.*field / static_cast<double>(m.frames.size()), decimals);
    };
  };
  printRow(figures, "Draws", perFrame(&RecordSums::draws, 1));
  printRow(figures, "Instances drawn", perFrame(&RecordSums::instances, 1));
  printRow(figures, "Pipeline binds", perFrame(&RecordSums::pipelineBinds, 1));
  printRow(figures, "Descriptor sets bound", perFrame(&RecordSums::descriptorSetBinds, 1));
  printRow(figures, "Push constant writes", perFrame(&RecordSums::pushes, 1));
  printRow(figures, "Vertex buffer binds / index buffer binds", [](const Measure& m) {
    const double n = m.frames.empty() ? 1.0 : static_cast<double>(m.frames.size());
    return fixed(m.record.vertexBufferBinds / n, 1) + " / " + fixed(m.record.indexBufferBinds / n, 1);
  });
  printRow(figures, "Pipeline barriers", perFrame(&RecordSums::barriers, 1));
  printRow(figures, "Queries", perFrame(&RecordSums::queries, 1));
  printRow(figures, "Shadow passes under their condition / kept (share of frames)", [](const Measure& m) {
    const double n = m.frames.empty() ? 1.0 : static_cast<double>(m.frames.size());
    return fixed(m.record.shadowConditional / n, 2) + " / " + fixed(m.record.shadowKept / n, 2);
  });
  printRow(figures, "Descriptor writes", perFrame(&RecordSums::descriptorWrites, 1));
  printRow(figures, "Page faults of the process", perFrame(&RecordSums::pageFaults, 0));
  printRow(figures, "CPU time of the process, all threads (ms)", perFrame(&RecordSums::cpuMs, 1));
  printRow(figures, "Wait for the frame slot's fence (ms)", perFrame(&RecordSums::fenceWaitMs, 2));
  printRow(figures, "Image acquisition (ms)", perFrame(&RecordSums::acquireMs, 2));
  printRow(figures, "Submission (ms)", perFrame(&RecordSums::submitMs, 2));
  printRow(figures, "Presentation (ms)", perFrame(&RecordSums::presentMs, 2));

  std::printf(
      "\n| Key press to picture (U on the game screen, frames %s) | median | 5th percentile | 95th percentile | "
      "least | most | presses |\n|---|---:|---:|---:|---:|---:|---:|\n",
      figures.heldFrames ? "held back one frame" : "presented at once");
  auto latencyRow = [](const char* label, const std::vector<double>& values) {
    if (values.empty()) {
      std::printf("| %s | n/a | n/a | n/a | n/a | n/a | 0 |\n", label);
      return;
    }
    std::printf("| %s | %s | %s | %s | %s | %s | %zu |\n", label, fixed(Measure::percentileOf(values, 0.5), 1).c_str(),
                fixed(Measure::percentileOf(values, 0.05), 1).c_str(),
                fixed(Measure::percentileOf(values, 0.95), 1).c_str(),
                fixed(*std::min_element(values.begin(), values.end()), 1).c_str(),
                fixed(*std::max_element(values.begin(), values.end()), 1).c_str(), values.size());
  };
  latencyRow("Key press to the first presented frame that shows it (ms)", figures.keyToPicture);
  latencyRow("Key press to the event poll that reads it (ms)", figures.keyToPoll);
  if (!figures.latencyNote.empty()) std::printf("\n(Key presses: %s.)\n", figures.latencyNote.c_str());

  const bool presented = figures.presented;
  auto since = [&](Clock::time_point t) { return presented ? fixed(millisecondsBetween(figures.mainStart, t), 0) : std::string("n/a"); };
  std::printf("\n| Start-up | ms |\n|---|---:|\n");
  std::printf("| main() to the App constructed (window, Vulkan device, renderer) | %s |\n", since(figures.constructed).c_str());
  std::printf("| main() to init done (systems, title scene and its assets) | %s |\n", since(figures.initialised).c_str());
  std::printf("| main() to the first presented frame | %s |\n", since(figures.firstPresented).c_str());
  std::printf("| Process start to the first presented frame (10 ms ticks) | %s |\n",
              presented && figures.firstPresentedSinceProcess >= 0.0 ? fixed(figures.firstPresentedSinceProcess, 0).c_str() : "n/a");
  std::printf("| Process start to main() (10 ms ticks) | %s |\n", figures.processToMain >= 0.0 ? fixed(figures.processToMain, 0).c_str() : "n/a");
  std::printf("| Space to the game's world built (the update that reads Space) | %s |\n",
              figures.gameSetupMs > 0.0 ? fixed(figures.gameSetupMs, 0).c_str() : "n/a");
  std::printf("| Peak resident memory, whole run: VmHWM / ru_maxrss (MiB) | %s / %s |\n",
              fixed(static_cast<double>(figures.peakKiB) / 1024.0, 1).c_str(),
              fixed(static_cast<double>(figures.maxrssKiB) / 1024.0, 1).c_str());

  std::printf("\n| System (ms per frame: update / shadow / geometry) | %s | %s | %s |\n|---|---:|---:|---:|\n",
              kScreenNames[0], kScreenNames[1], kScreenNames[2]);
  for (const std::string& name : figures.systemNames) {
    printRow(figures, name.c_str(), [&](const Measure& m) {
      const SystemTimes t = m.perFrame(name);
      return fixed(t.execute) + " / " + fixed(t.shadow) + " / " + fixed(t.geometry);
    });
  }
  printRow(figures, "**all systems**", [&](const Measure& m) {
    SystemTimes sum;
    for (const std::string& name : figures.systemNames) {
      const SystemTimes t = m.perFrame(name);
      sum = {sum.execute + t.execute, sum.shadow + t.shadow, sum.geometry + t.geometry};
    }
    return fixed(sum.execute) + " / " + fixed(sum.shadow) + " / " + fixed(sum.geometry);
  });

  std::printf("\n| Frame phase (ms per frame) | %s | %s | %s |\n|---|---:|---:|---:|\n", kScreenNames[0], kScreenNames[1],
              kScreenNames[2]);
  for (size_t i = 0; i < kFramePhases; ++i) {
    printRow(figures, kFramePhaseNames[i], [i](const Measure& m) {
      return fixed(m.frames.empty() ? 0.0 : m.phases[i] / static_cast<double>(m.frames.size()));
    });
  }
  if (!figures.repeated.empty()) {
    std::printf("\nRan more than once in a pass (only the last sample counted):");
    for (const std::string& name : figures.repeated) std::printf(" %s", name.c_str());
    std::printf("\n");
  }
  if (!figures.failure.empty()) std::printf("\nIncomplete: %s.\n", figures.failure.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Figures figures;
  figures.mainStart = Clock::now();
  figures.processToMain = millisecondsSinceProcessStart();

  Options& options = figures.options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--validation") == 0) {
      options.validation = true;
    } else if (std::strcmp(argv[i], "--present-at-once") == 0) {
      options.presentAtOnce = true;
    } else if (!parseSeconds(argv[i], "--seconds", options.seconds) &&
               !parseSeconds(argv[i], "--warmup", options.warmup) && !parseSeconds(argv[i], "--idle", options.idle) &&
               !parseSeconds(argv[i], "--play", options.play) && !parseSeed(argv[i], options.seed) &&
               !parseLeaveOut(argv[i], options.leftOut) && !parsePresses(argv[i], options.presses)) {
      std::fprintf(stderr,
                   "usage: %s [--seconds=S] [--warmup=S] [--idle=S] [--play=S] [--seed=N] "
                   "[--leave-out=NAME[:update|:shadow|:geometry]]... [--presses=N] [--present-at-once] "
                   "[--validation]\n",
                   argv[0]);
      return 2;
    }
  }
  // The loader reads the layer list when the instance is created, in the App's constructor.
  if (options.validation) {
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
  } else {
    unsetenv("VK_INSTANCE_LAYERS");
  }

  // The game's built-in settings at the benchmark's size; no config.txt is read.
  resetAppArgs();
  appArgs["width"] = 1280;
  appArgs["height"] = 768;
  appArgs["fullscreen"] = 0;
  WindowProperties properties{"The Quarnel", static_cast<uint32_t>(appArgs["width"]),
                              static_cast<uint32_t>(appArgs["height"]), false};
  VolumeProperties volume{appArgs["music_volume"], appArgs["sfx_volume"]};

  try {
    auto app = std::make_unique<BenchApp>(&properties, &volume, figures);
    app->gameSeed = options.seed;
    if (options.presentAtOnce) app->renderer->allowHeldFrames(false);
    figures.heldFrames = app->renderer->holdsFramesBack();
    app->start();
    for (const auto& entry : app->systems) figures.systemNames.push_back(entry.first);
    figures.peakKiB = peakResidentKiB();
    figures.maxrssKiB = maxrssKiB();
    // Torn down as the game is at its end, before the figures are printed.
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "The game cannot go on: %s\n", error.what());
    return 1;
  }
  // The most expensive systems of the game screen first.
  std::vector<std::string>& names = figures.systemNames;
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    const double ta = figures.screens[GAME].perFrame(a).total(), tb = figures.screens[GAME].perFrame(b).total();
    return ta != tb ? ta > tb : a < b;
  });
  std::fflush(stdout);
  printReport(figures);
  std::fflush(stdout);
  return figures.complete() ? 0 : 1;
}

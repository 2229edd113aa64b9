// The whole game as a player runs it: the real App (window, renderer, assets, the fifteen
// systems and the scenes) at 1280 x 768, in this process, with the engine's own frame loop.
// It measures
//   - frames per second and frame times on the title screen (after a short warm-up) and on
//     the game screen (a game started with the Space key sent through the X server, as a
//     player presses it; measured from the frame after the first wave has been spawned),
//   - the milliseconds per frame of every system on both screens, from the engine's own
//     timing record (Engine::systemStatistics: each execute and render sample is read right
//     after the call that made it, so a system drawn in both passes is shown per pass),
//   - where each frame's time goes: the scene update, begin frame, the two passes' recording
//     and end frame (submit and present, where the software driver's rendering shows),
//   - the triangles and fragments of one frame after each window (the device's pipeline
//     statistics, where it has them),
//   - the start-up: from main's start (and from the process start, in the kernel's 10 ms
//     ticks) to the first presented frame, i.e. the return of the first endFrame,
//   - the peak resident memory (VmHWM; getrusage's ru_maxrss agrees with it).
// It prints the game's own output first, then (after the App's teardown) the figures as
// Markdown tables.
//
// Run (the validation layer is off unless --validation is given, since it costs a lot of
// frame time; it is turned off even when VK_INSTANCE_LAYERS asks for it):
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.json tests/with-xvfb build/release/benchmarks/game/game_benchmark
// with the options [--seconds=5] [--warmup=2] [--seed=N] [--validation] (from the repository's root);
// --seed fixes the game's look and enemy places, so that runs can be compared.
// --seconds: length of each measured window; --warmup: seconds of title frames before the
// title window. Needs an X display (with-xvfb gives it a private one) and xdotool.
//
// The program changes no file of the game: it reads no config.txt (the settings are the
// built-in defaults with the size above) and writes nothing. Exit code 0 when every figure
// was taken, 1 when the game could not be run through (no Space reached it, no wave came,
// or the game ended early).
//
// Main thread only, like the game itself.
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
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/Config.h"
#include "engine/platform/Window.h"
#include "engine/render/Renderer.h"
#include "game/App.h"
#include "game/scenes/Game.h"
#include "game/scenes/Menu.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Options {
  double seconds = 5.0;
  double warmup = 2.0;
  bool validation = false;
  std::optional<unsigned> seed;  // the game's look and enemy places; unset: random, as in the game
};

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

// A key pressed or released through the X server in the game's window, as a player's
// keyboard does it (xdotool: focus the window, then an XTEST key event). False when xdotool
// failed or the window was not found.
bool sendKey(const char* action, const char* key) {
  const std::string window = ownWindowId();
  if (window.empty()) return false;
  const std::string command = "xdotool windowfocus --sync " + window + " " + action + " " + key + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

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

// One measured window: frame intervals and the systems' samples summed over its frames.
struct Measure {
  bool taken = false;
  bool endedEarly = false;
  Clock::time_point start;
  Clock::time_point end;
  std::vector<double> frames;                  // frame intervals, ms
  std::map<std::string, SystemTimes> systems;  // summed over the frames
  std::array<double, kFramePhases> phases{};   // summed over the frames, ms
  long peakKiB = 0;                            // VmHWM at the window's end
  bool passesCounted = false;                  // the device counted one frame after the window
  std::array<PassStatistics, 2> passes{};      // shadow, geometry

  double seconds() const { return millisecondsBetween(start, end) / 1000.0; }
  double fps() const { return frames.empty() ? 0.0 : static_cast<double>(frames.size()) / seconds(); }
  double percentile(double p) const {
    if (frames.empty()) return 0.0;
    std::vector<double> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    const size_t at = std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5));
    return sorted[at];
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

// Everything one run measured; kept beyond the App's teardown.
struct Figures {
  Options options;
  std::string failure;  // empty when the run went through
  Clock::time_point mainStart, constructed, initialised, firstPresented;
  bool presented = false;
  double processToMain = -1.0;
  double firstPresentedSinceProcess = -1.0;
  double gameSetupMs = 0.0;
  Measure title, game;
  std::vector<std::string> systemNames;  // every registered system
  // Names of systems that ran more than once in one measured pass (only the last sample is seen).
  std::vector<std::string> repeated;
  long peakKiB = 0;
  long maxrssKiB = 0;

  bool complete() const { return failure.empty() && title.taken && game.taken; }
};

// The real App with observation hooks around its own update and draw: the engine loop,
// the scenes and the systems are the game's. The hooks follow the run through its phases
// (title warm-up, title window, Space, game set-up, first wave, game window) and set
// `quit` when the last window is complete or the run cannot go on.
class BenchApp : public App {
 public:
  enum class Phase { TitleWarmup, TitleWindow, TitleCounted, WaitForGame, WaitForWave, GameWindow, GameCounted, Done };

  BenchApp(WindowProperties* properties, const VolumeProperties* volume, Figures& figures)
      : App(properties, volume), figures(figures) {
    figures.constructed = Clock::now();
  }

  void init() override {
    App::init();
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
    if (current && drawn) {
      const double marks[kFramePhases + 1] = {0.0,
                                              millisecondsBetween(updateStart, updateEnd),
                                              millisecondsBetween(updateEnd, shadowStart),
                                              millisecondsBetween(shadowStart, shadowEnd),
                                              millisecondsBetween(shadowEnd, geometryEnd),
                                              millisecondsBetween(geometryEnd, now)};
      for (size_t i = 0; i < kFramePhases; ++i) current->phases[i] += marks[i + 1];
    }
    if (current) {
      current->frames.push_back(millisecondsBetween(lastMark, now));
      for (auto& [name, times] : frame) {
        SystemTimes& sum = current->systems[name];
        sum.execute += times.execute;
        sum.shadow += times.shadow;
        sum.geometry += times.geometry;
      }
    }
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
      sendKey("keyup", "space");
      phase = Phase::WaitForWave;
      phaseStart = updateEnd;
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
  // The phase changes, at a frame boundary.
  void advance(Clock::time_point now) {
    const double phaseSeconds = millisecondsBetween(phaseStart, now) / 1000.0;
    switch (phase) {
      case Phase::TitleWarmup:
        if (updates == 1) phaseStart = now;
        if (updates >= 2 && phaseSeconds >= figures.options.warmup) {
          if (!dynamic_cast<Menu*>(activeScene)) return fail("the title screen is not shown");
          begin(figures.title, now);
          phase = Phase::TitleWindow;
        }
        break;
      case Phase::TitleWindow:
        if (millisecondsBetween(figures.title.start, now) / 1000.0 >= figures.options.seconds && figures.title.frames.size() >= 2) {
          finish(figures.title, now);
          phase = Phase::TitleCounted;
        }
        break;
      case Phase::TitleCounted:
        if (!sendKey("keydown", "space")) return fail("xdotool could not press Space in the game's window");
        phase = Phase::WaitForGame;
        phaseStart = now;
        break;
      case Phase::WaitForGame:
        if (phaseSeconds > 120.0) {
          sendKey("keyup", "space");
          return fail("Space on the title screen started no game within 120 s");
        }
        break;
      case Phase::WaitForWave: {
        auto* scene = dynamic_cast<Game*>(activeScene);
        if (!scene) return fail("the game ended before its first wave");
        if (scene->waveCount >= 1) {
          begin(figures.game, now);
          phase = Phase::GameWindow;
        } else if (phaseSeconds > 300.0) {
          return fail("no wave was spawned within 300 s");
        }
        break;
      }
      case Phase::GameWindow: {
        const bool stillPlaying = dynamic_cast<Game*>(activeScene) != nullptr;
        if (!stillPlaying || (millisecondsBetween(figures.game.start, now) / 1000.0 >= figures.options.seconds && figures.game.frames.size() >= 2)) {
          finish(figures.game, now);
          if (!stillPlaying) {
            figures.game.endedEarly = true;
            figures.failure = "the game ended during its measured window";
          }
          phase = Phase::GameCounted;
        }
        break;
      }
      case Phase::GameCounted:
        phase = Phase::Done;
        break;
      case Phase::Done:
        break;
    }
  }

  void begin(Measure& measure, Clock::time_point now) {
    measure = Measure{};
    measure.start = now;
    current = &measure;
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

  struct Seen {
    int32_t execute = 0;
    int32_t render = 0;
  };
  Figures& figures;
  Phase phase = Phase::TitleWarmup;
  int64_t updates = 0;
  std::map<std::string, Seen> counts;
  std::map<std::string, SystemTimes> frame;  // the samples of the frame under way
  Measure* current = nullptr;   // the window being measured
  Measure* counting = nullptr;  // the window whose next frame the device counts
  bool drawn = false;           // the frame under way has reached the end of its geometry pass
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

void printReport(const Figures& figures) {
  const Measure& title = figures.title;
  const Measure& game = figures.game;
  auto fpsCell = [](const Measure& w) { return w.taken ? fixed(w.fps(), 1) : std::string("n/a"); };
  auto msCell = [](const Measure& w, double ms) { return w.taken ? fixed(ms, 1) : std::string("n/a"); };

  std::printf("\n## Game benchmark: 1280 x 768, validation %s, seed %s, load average %s\n\n",
              figures.options.validation ? "on" : "off",
              figures.options.seed ? std::to_string(*figures.options.seed).c_str() : "random", loadAverage().c_str());
  std::printf("| Figure | Title screen | Game screen |\n|---|---:|---:|\n");
  std::printf("| Frames per second | %s | %s |\n", fpsCell(title).c_str(), fpsCell(game).c_str());
  std::printf("| Frame time, mean (ms) | %s | %s |\n", msCell(title, title.meanFrame()).c_str(),
              msCell(game, game.meanFrame()).c_str());
  std::printf("| Frame time, median (ms) | %s | %s |\n", msCell(title, title.percentile(0.5)).c_str(),
              msCell(game, game.percentile(0.5)).c_str());
  std::printf("| Frame time, 95th percentile (ms) | %s | %s |\n", msCell(title, title.percentile(0.95)).c_str(),
              msCell(game, game.percentile(0.95)).c_str());
  std::printf("| Frames measured (over s) | %zu (%s) | %zu (%s) |\n", title.frames.size(),
              title.taken ? fixed(title.seconds(), 1).c_str() : "n/a", game.frames.size(),
              game.taken ? fixed(game.seconds(), 1).c_str() : "n/a");
  auto passCell = [](const Measure& w, uint64_t PassStatistics::*count) {
    if (!w.passesCounted) return std::string("n/a");
    return std::to_string(w.passes[0].*count) + " / " + std::to_string(w.passes[1].*count);
  };
  std::printf("| Triangles in a frame after the window (shadow / geometry pass) | %s | %s |\n",
              passCell(title, &PassStatistics::triangles).c_str(), passCell(game, &PassStatistics::triangles).c_str());
  std::printf("| Fragment shader invocations in a frame after the window (shadow / geometry pass) | %s | %s |\n",
              passCell(title, &PassStatistics::fragments).c_str(), passCell(game, &PassStatistics::fragments).c_str());
  std::printf("| Peak resident memory at the window's end (MiB) | %s | %s |\n",
              title.taken ? fixed(static_cast<double>(title.peakKiB) / 1024.0, 1).c_str() : "n/a",
              game.taken ? fixed(static_cast<double>(game.peakKiB) / 1024.0, 1).c_str() : "n/a");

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

  std::printf("\n| System (ms per frame) | Title: update | Title: shadow | Title: geometry | Game: update | Game: shadow | Game: geometry |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
  SystemTimes titleSum, gameSum;
  auto cell = [](const Measure& w, double ms) { return w.taken ? fixed(ms) : std::string("n/a"); };
  for (const std::string& name : figures.systemNames) {
    const SystemTimes t = title.perFrame(name);
    const SystemTimes g = game.perFrame(name);
    titleSum = {titleSum.execute + t.execute, titleSum.shadow + t.shadow, titleSum.geometry + t.geometry};
    gameSum = {gameSum.execute + g.execute, gameSum.shadow + g.shadow, gameSum.geometry + g.geometry};
    std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", name.c_str(), cell(title, t.execute).c_str(),
                cell(title, t.shadow).c_str(), cell(title, t.geometry).c_str(), cell(game, g.execute).c_str(),
                cell(game, g.shadow).c_str(), cell(game, g.geometry).c_str());
  }
  std::printf("| **all systems** | %s | %s | %s | %s | %s | %s |\n", cell(title, titleSum.execute).c_str(),
              cell(title, titleSum.shadow).c_str(), cell(title, titleSum.geometry).c_str(),
              cell(game, gameSum.execute).c_str(), cell(game, gameSum.shadow).c_str(), cell(game, gameSum.geometry).c_str());

  std::printf("\n| Frame phase (ms per frame) | Title screen | Game screen |\n|---|---:|---:|\n");
  for (size_t i = 0; i < kFramePhases; ++i) {
    const double t = title.frames.empty() ? 0.0 : title.phases[i] / static_cast<double>(title.frames.size());
    const double g = game.frames.empty() ? 0.0 : game.phases[i] / static_cast<double>(game.frames.size());
    std::printf("| %s | %s | %s |\n", kFramePhaseNames[i], cell(title, t).c_str(), cell(game, g).c_str());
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
    } else if (!parseSeconds(argv[i], "--seconds", options.seconds) && !parseSeconds(argv[i], "--warmup", options.warmup) &&
               !parseSeed(argv[i], options.seed)) {
      std::fprintf(stderr, "usage: %s [--seconds=S] [--warmup=S] [--seed=N] [--validation]\n", argv[0]);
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
    const double ta = figures.game.perFrame(a).total(), tb = figures.game.perFrame(b).total();
    return ta != tb ? ta > tb : a < b;
  });
  std::fflush(stdout);
  printReport(figures);
  std::fflush(stdout);
  return figures.complete() ? 0 : 1;
}

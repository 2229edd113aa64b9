// The built game-linux as a player runs it, for the end-to-end tests: a copy of the executable
// in a temporary project tree (a CMakeLists.txt marker at its root and the project's assets,
// linked or copied), started directly with its standard output and error going into one
// file (as `game-linux > file 2>&1` does), driven through the test's X server with xdotool as
// a player's taps and clicks, and seen through screenshots of the root window.
//
// The tests run under their own Xvfb (tests/with-xvfb), with no window manager: the game's
// window opens at the screen's top-left corner and takes the keyboard focus it is given.
// Waits poll the output and the screen with generous limits, since a frame on the software
// driver takes up to a second.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline std::string slurp(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs a shell command; its standard output and exit status.
inline std::pair<std::string, int> shell(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {"", -1};
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

inline size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// An RGB picture of a window's area of the screen.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;

  const unsigned char* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }

  // Pixels of the area (x0, y0)-(x1, y1), top-left origin, whose colour passes the test.
  size_t countWhere(int x0, int y0, int x1, int y1, const std::function<bool(const unsigned char*)>& test) const {
    size_t n = 0;
    for (int y = std::max(0, y0); y < std::min(height, y1); ++y) {
      for (int x = std::max(0, x0); x < std::min(width, x1); ++x) n += test(at(x, y)) ? 1 : 0;
    }
    return n;
  }
  size_t white(int x0, int y0, int x1, int y1) const {
    return countWhere(x0, y0, x1, y1, [](const unsigned char* p) { return p[0] > 225 && p[1] > 225 && p[2] > 225; });
  }
  // Mean of each channel over an area.
  std::array<double, 3> mean(int x0, int y0, int x1, int y1) const {
    std::array<double, 3> sum{0, 0, 0};
    size_t n = 0;
    for (int y = std::max(0, y0); y < std::min(height, y1); ++y) {
      for (int x = std::max(0, x0); x < std::min(width, x1); ++x) {
        for (int c = 0; c < 3; ++c) sum[c] += at(x, y)[c];
        ++n;
      }
    }
    for (double& s : sum) s = n ? s / static_cast<double>(n) : 0.0;
    return sum;
  }
  double luma(int x0, int y0, int x1, int y1) const {
    const auto m = mean(x0, y0, x1, y1);
    return 0.299 * m[0] + 0.587 * m[1] + 0.114 * m[2];
  }
  // Distinct colours, quantised to 5 bits a channel.
  size_t colours() const {
    std::vector<bool> seen(32768, false);
    size_t n = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
      const size_t key = (rgb[i] >> 3) << 10 | (rgb[i + 1] >> 3) << 5 | (rgb[i + 2] >> 3);
      if (!seen[key]) {
        seen[key] = true;
        ++n;
      }
    }
    return n;
  }
  // Mean absolute difference per channel to another picture of the same size.
  double difference(const Picture& other) const {
    if (other.rgb.size() != rgb.size() || rgb.empty()) return 255.0;
    double sum = 0.0;
    for (size_t i = 0; i < rgb.size(); ++i) sum += std::abs(int(rgb[i]) - int(other.rgb[i]));
    return sum / static_cast<double>(rgb.size());
  }
};

class GameProcess {
 public:
  // A project tree in a fresh temporary folder. With `copyAssets`, the assets are copied (so
  // that a test may damage them), otherwise linked.
  explicit GameProcess(bool copyAssets = false) {
    char pattern[] = "/tmp/orbel-game-e2e-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    fs::create_directories(root / "build");
    std::ofstream(root / "CMakeLists.txt") << "# marker\n";
    exe = root / "build" / "game-linux";
    fs::copy_file(ORBEL_GAME_EXE, exe);
    const fs::path source = fs::path(ORBEL_SOURCE) / "assets";
    if (copyAssets) {
      fs::copy(source, root / "assets", fs::copy_options::recursive);
    } else {
      fs::create_directory_symlink(source, root / "assets");
    }
    output = root / "output.txt";
  }
  ~GameProcess() {
    stop();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  void launch(const std::vector<std::string>& args = {"--width=1280", "--height=768"}) {
    window.clear();
    exitStatus.reset();
    pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      if (!freopen(output.c_str(), "w", stdout) || dup2(fileno(stdout), 2) < 0) _exit(127);
      std::vector<std::string> all = {exe.string()};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& arg : all) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
  }

  std::string printed() const { return slurp(output); }

  // Whether the game still runs; once it has ended, its status is kept.
  bool running() {
    if (pid <= 0) return false;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      exitStatus = status;
      return false;
    }
    return true;
  }

  // Polls `done` every quarter second until it holds, the game ends or the time is up.
  bool waitFor(const std::function<bool()>& done, int seconds) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
      if (done()) return true;
      if (!running()) return done();
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
  }

  // Waits until the output holds `text` at least `times` times.
  bool waitForOutput(const std::string& text, int seconds, size_t times = 1) {
    return waitFor([&] { return count(printed(), text) >= times; }, seconds);
  }

  // Waits for the game's window and gives it the keyboard focus. The window is this process's
  // own (by the process id GLFW sets on it) and mapped: a window of the same name may still be
  // on the screen of a game that has just ended, and a window found between its creation and
  // its mapping cannot take the focus.
  bool findWindow(int seconds = 120) {
    waitFor(
        [&] {
          if (pid <= 0) return false;
          auto [ids, code] = shell("xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                                   " --name '^The Quarnel' 2>/dev/null");
          if (code == 0 && !ids.empty()) window = ids.substr(0, ids.find('\n'));
          return !window.empty();
        },
        seconds);
    if (window.empty()) return false;
    shell("xdotool windowfocus " + window + " 2>/dev/null");
    return true;
  }

  std::string title() { return shell("xdotool getwindowname " + window + " 2>/dev/null").first; }

  // The window's place and size on the screen; all zero when it cannot be asked.
  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
  };
  Geometry geometry() {
    auto [text, code] = shell("xdotool getwindowgeometry " + window + " 2>/dev/null");
    Geometry g;
    std::smatch m;
    if (code != 0) return g;
    if (std::regex_search(text, m, std::regex("Position: (\\d+),(\\d+)"))) {
      g.x = std::stoi(m[1]);
      g.y = std::stoi(m[2]);
    }
    if (std::regex_search(text, m, std::regex("Geometry: (\\d+)x(\\d+)"))) {
      g.width = std::stoi(m[1]);
      g.height = std::stoi(m[2]);
    }
    return g;
  }

  // The window's area of a screenshot, which is kept as `name`.png under `folder`.
  Picture screenshot(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    const fs::path file = folder / (name + ".png");
    shell("import -window root " + file.string() + " 2>/dev/null");
    const auto [x, y, w, h] = geometry();
    Picture picture;
    if (w <= 0 || h <= 0) return picture;
    auto [bytes, ok] = shell("convert " + file.string() + " -crop " + std::to_string(w) + "x" + std::to_string(h) +
                             "+" + std::to_string(x) + "+" + std::to_string(y) + " +repage -depth 8 rgb:-");
    if (ok != 0 || bytes.size() != static_cast<size_t>(w) * h * 3) return picture;
    picture.width = w;
    picture.height = h;
    picture.rgb.assign(bytes.begin(), bytes.end());
    return picture;
  }

  // Screenshots (kept as `name`.png) until one passes `good`, the game ends or the time is up;
  // the last one taken.
  Picture waitForPicture(const fs::path& folder, const std::string& name,
                         const std::function<bool(const Picture&)>& good, int seconds) {
    Picture picture;
    waitFor(
        [&] {
          picture = screenshot(folder, name);
          return good(picture);
        },
        seconds);
    return picture;
  }

  void xdotool(const std::string& arguments) { shell("xdotool " + arguments + " 2>/dev/null"); }

  // A player's tap of a key or key combination (xdotool's names, such as "space" or
  // "shift+Escape"), and a click of the left mouse button where the pointer is: down for
  // kTapMilliseconds, then up.
  static constexpr int kTapMilliseconds = 80;
  void tap(const std::string& keys) {
    const std::string hold = std::to_string(kTapMilliseconds / 1000.0);
    std::string down, up;
    for (size_t from = 0; from <= keys.size();) {
      const size_t plus = std::min(keys.find('+', from), keys.size());
      const std::string key = keys.substr(from, plus - from);
      down += " keydown " + key;
      up = " keyup " + key + up;
      from = plus + 1;
    }
    xdotool(down.substr(1) + " sleep " + hold + up);
  }
  void click() { xdotool("mousedown 1 sleep " + std::to_string(kTapMilliseconds / 1000.0) + " mouseup 1"); }

  // Ends a running game (nothing brought it down if it still ran).
  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 200 && waitpid(pid, nullptr, WNOHANG) != pid; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (i == 100) kill(pid, SIGKILL);
    }
    pid = -1;
  }

  fs::path root, exe, output;
  pid_t pid = -1;
  std::optional<int> exitStatus;
  std::string window;
};

// Lines that report a failure of some part of the program.
inline std::vector<std::string> failureLines(const std::string& text) {
  static const std::regex failure(
      "not found|[Ff]ailed|[Ee]rror|ERROR|Ambiguous|No body for obj|Unknown collider|has no defined audio|"
      "exceeds the limit|terminate called|Validation|No material found|Not enough space|out of range|Fatal");
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, failure)) lines.push_back(line);
  }
  return lines;
}

}  // namespace e2e

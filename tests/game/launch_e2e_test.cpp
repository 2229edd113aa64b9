// The built game-linux as a user starts it: without a display it fails cleanly; under the
// test's X server its window "The Quarnel" opens at the configured size, whether the size
// comes from the defaults, the command line or a config.txt found by the upward search, and
// bad values never bring it down. Each run uses a copy of the executable in a temporary
// project tree (a CMakeLists.txt marker at its root, the project's assets linked in).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs a shell command and returns its standard output and exit status.
std::pair<std::string, int> shell(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {"", -1};
  char buffer[512];
  while (fgets(buffer, sizeof(buffer), pipe)) output += buffer;
  const int status = pclose(pipe);
  return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

class Game : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orbel-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    fs::create_directories(root / "build");
    std::ofstream(root / "CMakeLists.txt") << "# marker\n";
    exe = root / "build" / "game-linux";
    fs::copy_file(ORBEL_GAME_EXE, exe);
    const char* source = std::getenv("ORBEL_SOURCE_DIR");
    if (source && fs::exists(fs::path(source) / "assets")) fs::create_directory_symlink(fs::path(source) / "assets", root / "assets");
  }
  void TearDown() override {
    stop();
    fs::remove_all(root);
  }

  // Starts the game with line-buffered output into a file, so that everything it printed
  // can be read after it is stopped.
  void launch(const std::vector<std::string>& args) {
    output = root / "output.txt";
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (!freopen(output.c_str(), "w", stdout) || dup2(fileno(stdout), 2) < 0) _exit(127);
      std::vector<std::string> all = {"stdbuf", "-oL", "-eL", exe.string()};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& arg : all) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execvp("stdbuf", argv.data());
      _exit(127);
    }
  }

  // Waits for the game's window; empty when the game ended first or nothing appeared.
  std::string waitForWindow() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        exitStatus = status;
        return "";
      }
      auto [ids, code] = shell("xdotool search --name '^The Quarnel' 2>/dev/null");
      if (code == 0 && !ids.empty()) return ids.substr(0, ids.find('\n'));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
  }

  std::pair<int, int> geometry(const std::string& window) {
    auto [text, code] = shell("xdotool getwindowgeometry " + window);
    std::smatch match;
    if (code != 0 || !std::regex_search(text, match, std::regex("Geometry: (\\d+)x(\\d+)"))) return {-1, -1};
    return {std::stoi(match[1]), std::stoi(match[2])};
  }

  // Ends a running game: it is still running, so nothing brought it down.
  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) != pid; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (i == 60) kill(pid, SIGKILL);
    }
    pid = -1;
  }

  fs::path root, exe, output;
  pid_t pid = -1;
  std::optional<int> exitStatus;
};

TEST_F(Game, WithoutADisplayItFailsToInitGlfwAndExitsWithOne) {
  auto [text, code] = shell("env -u DISPLAY -u WAYLAND_DISPLAY " + exe.string() + " 2>&1");
  EXPECT_EQ(code, 1);
  EXPECT_NE(text.find("Failed to init GLFW\n"), std::string::npos) << text;
}

struct WindowCase {
  std::string name;
  std::vector<std::string> args;
  std::optional<std::string> config;       // config.txt at the project root
  std::optional<std::string> configInBin;  // a second config.txt beside the executable
  int width;
  int height;
  std::vector<std::string> printed;  // texts the game must have printed
};

TEST_F(Game, TheWindowOpensAtTheConfiguredSize) {
  const std::vector<WindowCase> cases = {
      {"defaults", {}, std::nullopt, std::nullopt, 1280, 768, {"Could not open config file \"\"\n"}},
      {"command line", {"--width=800", "--height=600"}, std::nullopt, std::nullopt, 800, 600, {}},
      {"config file", {}, "width = 1000\nheight = 700\n", std::nullopt, 1000, 700, {}},
      {"arguments win over the file", {"--width=640"}, "width = 1000\nheight = 700\n", std::nullopt, 640, 768, {}},
      {"bad arguments", {"--width=abc", "--height=", "--fullscreen"}, std::nullopt, std::nullopt, 1280, 768,
       {"'width'", "'height'", "'fullscreen'"}},
      {"sizes not above zero", {"--width=0", "--height=-5"}, std::nullopt, std::nullopt, 1280, 768,
       {"'width'", "'height'"}},
      {"argument without a value", {"--width"}, std::nullopt, std::nullopt, 1280, 768, {"'width'"}},
      {"bad file", {}, "width = big\nheight = 99999999999\nsfx_volume", std::nullopt, 1280, 768,
       {"'width'", "'height'", "'sfx_volume'"}},
      {"ambiguous file", {}, "width = 900\n", "width = 700\n", 1280, 768,
       {"Ambiguous asset file path: 'config.txt'", "Could not open config file \"\"\n"}},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(root / "config.txt");
    fs::remove(root / "build" / "config.txt");
    if (c.config) std::ofstream(root / "config.txt") << *c.config;
    if (c.configInBin) std::ofstream(root / "build" / "config.txt") << *c.configInBin;
    exitStatus.reset();
    launch(c.args);
    const std::string window = waitForWindow();
    ASSERT_FALSE(window.empty()) << "no window; exit status " << exitStatus.value_or(-1) << "; output:\n"
                                 << slurp(output);
    EXPECT_EQ(geometry(window), std::make_pair(c.width, c.height));
    auto [name, code] = shell("xdotool getwindowname " + window);
    EXPECT_EQ(name.rfind("The Quarnel", 0), 0u) << name;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a few frames
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the game ended by itself; output:\n" << slurp(output);
    stop();
    const std::string printed = slurp(output);
    for (const std::string& text : c.printed) EXPECT_NE(printed.find(text), std::string::npos) << printed;
    // No exception escaped, and the validation layer had nothing to say.
    EXPECT_EQ(printed.find("terminate called"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Validation Error"), std::string::npos) << printed;
  }
}

}  // namespace

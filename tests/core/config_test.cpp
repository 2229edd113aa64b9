// The settings table read from the command line and from a configuration file, as tables of
// cases, bad values included: a bad value keeps the key's value and prints one line naming
// the key, and never throws.
#include "engine/core/Config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

const std::map<std::string, int> kDefaults = {
    {"width", 1280}, {"height", 768}, {"fullscreen", 0}, {"music_volume", 50}, {"sfx_volume", 100}};

// Copies the whole settings table into an ordered map, so a comparison also catches a key that was
// added, lost or changed by accident.
std::map<std::string, int> current() { return std::map<std::string, int>(appArgs.begin(), appArgs.end()); }

std::map<std::string, int> defaultsWith(std::map<std::string, int> changes) {
  std::map<std::string, int> result = kDefaults;
  for (const auto& [key, value] : changes) result[key] = value;
  return result;
}

// Counts newline characters, so a report without a closing newline is not counted.
int lineCount(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

struct ArgCase {
  std::vector<std::string> args;
  std::map<std::string, int> changes;
  std::string badKey;  // the key a report must name; empty when nothing is reported
};

// The cases fix these rules: a key needs its exact spelling after two dashes, the last good value
// wins, and text after the number is ignored, so 900px gives 900. Width and height must be above
// 0, while music_volume accepts -5. A value that is missing, not a number or too big for an int is
// reported, and the next argument is still read on its own.
TEST(Config, CommandLineCases) {
  const std::vector<ArgCase> cases = {
      {{}, {}, ""},
      {{"--verbose", "game", "width=5"}, {}, ""},
      {{"--width=1600", "--height=900"}, {{"width", 1600}, {"height", 900}}, ""},
      {{"--fullscreen=2"}, {{"fullscreen", 2}}, ""},
      {{"--widthX1600"}, {{"width", 1600}}, ""},  // the separator is not compared
      {{"-width=1600", "--Width=1600"}, {}, ""},
      {{"--width=1600", "--width=800"}, {{"width", 800}}, ""},
      {{"--width=900px"}, {{"width", 900}}, ""},
      {{"--width= 42"}, {{"width", 42}}, ""},
      {{"--music_volume=-5", "--sfx_volume=+7"}, {{"music_volume", -5}, {"sfx_volume", 7}}, ""},
      {{"--width"}, {}, "width"},
      {{"--width="}, {}, "width"},
      {{"--width=abc"}, {}, "width"},
      {{"--height=99999999999"}, {}, "height"},
      {{"--sfx_volume=-99999999999"}, {}, "sfx_volume"},
      {{"--music_volume=+"}, {}, "music_volume"},
      {{"--width=0"}, {}, "width"},
      {{"--height=-3"}, {}, "height"},
      {{"--width=abc", "--width=1000"}, {{"width", 1000}}, "width"},
      {{"--width=1000", "--width=abc"}, {{"width", 1000}}, "width"},  // keeps the value it had
      {{"--fullscreen", "--height=700"}, {{"height", 700}}, "fullscreen"},
  };
  for (const ArgCase& c : cases) {
    std::string joined;
    for (const std::string& arg : c.args) joined += arg + " ";
    SCOPED_TRACE("arguments: " + joined);
    // appArgs is global, so without this a case would start from the values the previous one left.
    resetAppArgs();
    // Each argument in a buffer of its own size, so that reading past its end is caught
    // by the sanitizers.
    std::vector<std::vector<char>> storage;
    storage.push_back({'g', 'a', 'm', 'e', '\0'});
    // The + 1 takes in the terminating zero and leaves no spare byte after it.
    for (const std::string& arg : c.args) storage.emplace_back(arg.c_str(), arg.c_str() + arg.size() + 1);
    std::vector<char*> argv;
    for (auto& buffer : storage) argv.push_back(buffer.data());
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(parseCmdLineArgs(static_cast<int>(argv.size()), argv.data()));
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(current(), defaultsWith(c.changes));
    if (c.badKey.empty()) {
      EXPECT_EQ(out, "");
    } else {
      EXPECT_EQ(lineCount(out), 1) << out;
      EXPECT_NE(out.find("'" + c.badKey + "'"), std::string::npos) << out;
    }
  }
  resetAppArgs();
}

// Gives each test its own temporary directory and a settings table at its defaults, and resets the
// table afterwards so that later tests do not see its values.
class ConfigFile : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array. If
    // it fails, the ASSERT ends SetUp and the test body is not run.
    char pattern[] = "/tmp/orbel-config-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    resetAppArgs();
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    resetAppArgs();
  }
  std::string write(const std::string& text) {
    const std::string path = (dir / "config.txt").string();
    // The temporary stream closes at the end of the statement, so the text is written out before
    // the path is returned. Each call replaces the previous config.txt.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::filesystem::path dir;
};

struct FileCase {
  std::string text;
  std::map<std::string, int> changes;
  std::vector<std::string> badKeys;
};

// After a key three characters are skipped whatever they are, then a number is read: "width =
// 1600" gives 1600, but "width =1600" loses its 1 and gives 600. Extra blanks before the number do
// no harm, a word that is no key passes silently, and reading goes on after a bad value.
TEST_F(ConfigFile, FileCases) {
  const std::vector<FileCase> cases = {
      {"width = 1600\nheight = 900\nfullscreen = 1\nmusic_volume = 20\nsfx_volume = 80\n",
       {{"width", 1600}, {"height", 900}, {"fullscreen", 1}, {"music_volume", 20}, {"sfx_volume", 80}},
       {}},
      {"width=1600\n", {}, {}},               // one word that is no key
      {"width =1600\n", {{"width", 600}}, {}},  // a blank, "=" and "1" are skipped
      {"width  =  1600\n", {{"width", 1600}}, {}},
      {"# resolution\nfullscreen = 1\nfullscreen = 1\nwidth = 1000 # comment\n",
       {{"fullscreen", 1}, {"width", 1000}},
       {}},
      {"height = 900px\n", {{"height", 900}}, {}},
      {"", {}, {}},
      {"width = big\nheight = 700\n", {{"height", 700}}, {"width"}},
      {"width = 99999999999\n", {}, {"width"}},
      {"height = 0\nwidth = -1\n", {}, {"height", "width"}},
      {"music_volume = 30\nheight", {{"music_volume", 30}}, {"height"}},  // key as the last word
      {"sfx_volume = ", {}, {"sfx_volume"}},
      {"width\n", {}, {"width"}},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE("file: " + c.text);
    resetAppArgs();
    const std::string path = write(c.text);
    testing::internal::CaptureStdout();
    // Bad values are reported on standard output; standard error is for a file that cannot be
    // opened, so it must stay empty here.
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(parseFileArgs(path));
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(current(), defaultsWith(c.changes));
    EXPECT_EQ(err, "");
    EXPECT_EQ(lineCount(out), static_cast<int>(c.badKeys.size())) << out;
    for (const std::string& key : c.badKeys) EXPECT_NE(out.find("'" + key + "'"), std::string::npos) << out;
  }
}

TEST_F(ConfigFile, AnUnopenableFileIsReportedOnStandardErrorAndChangesNothing) {
  for (const std::string& path : {std::string(), (dir / "missing.txt").string()}) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    parseFileArgs(path);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not open config file \"" + path + "\"\n");
    // SetUp has put the defaults in place, so equality shows that nothing was touched.
    EXPECT_EQ(current(), kDefaults);
  }
}

}  // namespace

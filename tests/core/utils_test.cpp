// The upward file search over temporary folder trees with a CMakeLists.txt marker, the
// executable's folder, the fatal exit, the noise grid and the random helper.
#include "engine/core/Utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <glm/gtc/noise.hpp>

namespace fs = std::filesystem;

namespace {

// Gives each test a fresh tree, root/p/build/bin, whose marker and asset both lie in p. A search
// starting in bin therefore climbs two levels to the marker, and root is the level beyond it.
class FileSearch : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the pattern has to be a writable array, not a
    // pointer to a literal.
    char pattern[] = "/tmp/orbel-search-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    project = root / "p";
    bin = project / "build" / "bin";
    fs::create_directories(bin);
    touch(project / "CMakeLists.txt");
    touch(project / "assets" / "a.png");
  }
  void TearDown() override { fs::remove_all(root); }

  // Creates missing parent folders first, since ofstream cannot. The temporary stream closes at
  // the end of its statement, so the file is complete on disk before a search runs.
  static void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }

  // Runs a search and returns {result, what it printed}.
  std::pair<std::string, std::string> search(const fs::path& dir, const std::string& name,
                                             std::vector<std::string>& candidates) {
    testing::internal::CaptureStdout();
    std::string result = findFileInParentDir(dir, name, candidates);
    // Pushes text still held in stdio's buffer into the capture before it is read back.
    std::fflush(stdout);
    return {result, testing::internal::GetCapturedStdout()};
  }

  fs::path root, project, bin;
};

// The climb visits bin and build without a hit, then finds the asset in p, so the marker's own
// folder is still searched. A single hit is returned and prints nothing.
TEST_F(FileSearch, FindsTheFileBelowTheMarkerFolder) {
  std::vector<std::string> candidates;
  auto [result, out] = search(bin, "assets/a.png", candidates);
  EXPECT_EQ(result, (project / "assets" / "a.png").string());
  EXPECT_EQ(candidates, std::vector<std::string>{result});
  EXPECT_EQ(out, "");
}

// The file lies in root, one level above the marker in p. Finding nothing is a quiet outcome:
// empty result, no candidates, no message.
TEST_F(FileSearch, NothingAboveTheMarkerIsLookedAt) {
  touch(root / "above.txt");
  std::vector<std::string> candidates;
  auto [result, out] = search(bin, "above.txt", candidates);
  EXPECT_EQ(result, "");
  EXPECT_TRUE(candidates.empty());
  EXPECT_EQ(out, "");
}

TEST_F(FileSearch, SeveralMatchesAreReportedAndRefused) {
  touch(project / "build" / "assets" / "a.png");
  std::vector<std::string> candidates;
  auto [result, out] = search(bin, "assets/a.png", candidates);
  // Candidates come in climb order, so the copy under build precedes the one under p.
  const std::string near = (project / "build" / "assets" / "a.png").string();
  const std::string far = (project / "assets" / "a.png").string();
  EXPECT_EQ(result, "");
  EXPECT_EQ(candidates, (std::vector<std::string>{near, far}));
  EXPECT_EQ(out,
            "Ambiguous asset file path: 'assets/a.png'\n"
            "Found this path at multiple locations. Don't know which one shall be used. Candidates are:\n"
            "  - " +
                near + "\n  - " + far + "\nRemove all duplicates to fix this!\n");
}

// One file reached from several folders of the climb is one match: an absolute name (the
// same path from every folder), a folder linked into the tree, a name that climbs with "..".
// Two distinct files beside such repeats are still ambiguous, each listed once.
TEST_F(FileSearch, OneFileReachedSeveralWaysIsOneMatch) {
  const fs::path file = project / "assets" / "a.png";
  // With this link, build/assets/a.png and p/assets/a.png are two paths to one file, and the
  // search meets both.
  fs::create_directory_symlink(project / "assets", project / "build" / "assets");
  struct Case {
    std::string name;
    std::string expected;
  };
  // The expected path is the spelling met first, from the folder nearest the start, and it is not
  // normalised: the last case keeps its "bin/..". An absolute name replaces the folder it is
  // joined to, so every level yields the same path.
  const Case cases[] = {
      {file.string(), file.string()},
      {"assets/a.png", (project / "build" / "assets" / "a.png").string()},
      {"../assets/a.png", (project / "build" / "bin" / ".." / "assets" / "a.png").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> candidates;
    auto [result, out] = search(bin, c.name, candidates);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(candidates, std::vector<std::string>{c.expected});
    EXPECT_EQ(out, "");
  }

  // Adds a distinct file, giving three hits: bin's own, the linked one in build, and p's. The last
  // two are the same file, so only the nearer spelling, through build, is listed.
  touch(bin / "assets" / "a.png");
  std::vector<std::string> candidates;
  auto [result, out] = search(bin, "assets/a.png", candidates);
  const std::string near = (bin / "assets" / "a.png").string();
  const std::string linked = (project / "build" / "assets" / "a.png").string();
  EXPECT_EQ(result, "");
  EXPECT_EQ(candidates, (std::vector<std::string>{near, linked}));
  EXPECT_EQ(out,
            "Ambiguous asset file path: 'assets/a.png'\n"
            "Found this path at multiple locations. Don't know which one shall be used. Candidates are:\n"
            "  - " +
                near + "\n  - " + linked + "\nRemove all duplicates to fix this!\n");
}

// The first search must not reach the asset in p, because bin now holds a marker. The second shows
// that the start folder itself is searched before the climb ends.
TEST_F(FileSearch, AMarkerInTheStartFolderStopsThereAtOnce) {
  touch(bin / "CMakeLists.txt");
  std::vector<std::string> candidates;
  EXPECT_EQ(search(bin, "assets/a.png", candidates).first, "");
  touch(bin / "assets" / "a.png");
  EXPECT_EQ(search(bin, "assets/a.png", candidates).first, (bin / "assets" / "a.png").string());
}

TEST_F(FileSearch, WithoutAMarkerTheSearchClimbsToTheRoot) {
  const fs::path loose = root / "loose";
  fs::create_directories(loose / "a" / "b");
  // The climb goes on past root through /tmp to /, so the name includes the unique temporary
  // folder name to avoid matching an unrelated file up there.
  const std::string name = "orbel-" + root.filename().string() + ".txt";
  touch(root / name);
  std::vector<std::string> candidates;
  EXPECT_EQ(search(loose / "a" / "b", name, candidates).first, (root / name).string());
}

// Spellings of the start folder that name the same folder must not count one file twice.
TEST_F(FileSearch, TheStartFolderIsNormalised) {
  const std::string expected = (project / "assets" / "a.png").string();
  // The parent_path of "bin/" is "bin", the same folder again, so a climb from an unnormalised
  // start could visit one folder twice.
  for (const std::string& start : {bin.string() + "/", bin.string() + "/.", bin.string() + "//",
                                   (project / "build" / ".." / "build" / "bin").string() + "/"}) {
    SCOPED_TRACE(start);
    std::vector<std::string> candidates;
    auto [result, out] = search(start, "assets/a.png", candidates);
    EXPECT_EQ(out, "");
    EXPECT_EQ(candidates.size(), 1u);
    // Compared in normal form, so the test fixes which file is found but not how its path is
    // spelled.
    EXPECT_EQ(fs::path(result).lexically_normal().string(), expected);
  }
}

// The empty path and "." both stand for the working directory (here a folder without the
// marker): it is searched once, not once as "." and again as its parent "".
TEST_F(FileSearch, ARelativeStartSearchesTheWorkingDirectoryOnce) {
  touch(bin / "local.txt");
  // The working directory belongs to the whole process, so it is saved here and restored after the
  // loop, before TearDown deletes bin.
  const fs::path before = fs::current_path();
  fs::current_path(bin);
  for (const std::string& start : {std::string(), std::string("."), std::string("./")}) {
    SCOPED_TRACE("start '" + start + "'");
    std::vector<std::string> candidates;
    auto [result, out] = search(start, "local.txt", candidates);
    EXPECT_EQ(out, "");
    EXPECT_EQ(candidates.size(), 1u);
    EXPECT_EQ(fs::path(result).lexically_normal(), fs::path("local.txt"));
  }
  fs::current_path(before);
}

TEST(Utils, ExecutableDirIsTheFolderOfThisProgram) {
  // Linux keeps /proc/self/exe as a link to the running executable, which gives an expected value
  // independent of the working directory.
  EXPECT_EQ(getExecutableDir(), fs::canonical("/proc/self/exe").parent_path());
}

// EXPECT_EXIT runs the call in a child process, so the exit does not end the test program. The
// first call checks the default code, 1.
TEST(UtilsDeathTest, ExitWithErrorEndsTheProcessWithItsCode) {
  EXPECT_EXIT(exitWithError("boom"), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(exitWithError("boom", 7), testing::ExitedWithCode(7), "");
}

TEST(Utils, PerlinGridSpansOneUnitInRowOrder) {
  struct Case {
    int width, height;
    glm::vec2 offset;
    float scale;
  };
  for (const Case& c : {Case{3, 2, {0.0f, 0.0f}, 1.0f}, Case{4, 3, {0.25f, -1.0f}, 2.5f}}) {
    std::vector<float> grid = generatePerlin2D(c.width, c.height, c.offset, c.scale);
    ASSERT_EQ(grid.size(), static_cast<size_t>(c.width * c.height));
    // Dividing by the size less one puts the last column and row a full unit from the first: width
    // 4 gives steps of 1/3. Both cases keep each size above 1, as a size of 1 would divide by
    // zero.
    const float stepX = 1.0f / static_cast<float>(c.width - 1);
    const float stepY = 1.0f / static_cast<float>(c.height - 1);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        // The offset is added before scaling. In the second case, x = 3 and y = 2 give ((1 + 0.25)
        // * 2.5, (1 - 1) * 2.5) = (3.125, 0).
        glm::vec2 input((static_cast<float>(x) * stepX + c.offset.x) * c.scale,
                        (static_cast<float>(y) * stepY + c.offset.y) * c.scale);
        const float value = grid[static_cast<size_t>(y * c.width + x)];
        // Noise from -1 to 1 is mapped onto 0 to 1.
        EXPECT_FLOAT_EQ(value, (glm::perlin(input) + 1.0f) * 0.5f);
        EXPECT_GE(value, 0.0f);
        EXPECT_LE(value, 1.0f);
      }
    }
  }
  // The corners of the 3 x 2 grid sample the inputs 0 and 1 exactly.
  std::vector<float> grid = generatePerlin2D(3, 2, {0.0f, 0.0f}, 1.0f);
  // Index 5 is 1 * 3 + 2, the last column of the last row; index 1 is the middle of the first row,
  // half a unit along x.
  EXPECT_FLOAT_EQ(grid[5], (glm::perlin(glm::vec2(1.0f, 1.0f)) + 1.0f) * 0.5f);
  EXPECT_FLOAT_EQ(grid[1], (glm::perlin(glm::vec2(0.5f, 0.0f)) + 1.0f) * 0.5f);
}

TEST(Utils, RandomStaysWithinItsBounds) {
  std::srand(12345);
  // Both start beyond the opposite bound, so the first draw replaces them.
  float lowest = 10.0f;
  float highest = -10.0f;
  for (int i = 0; i < 10000; ++i) {
    const float value = random(-2.0f, 3.0f);
    ASSERT_GE(value, -2.0f);
    ASSERT_LE(value, 3.0f);
    lowest = std::min(lowest, value);
    highest = std::max(highest, value);
  }
  // Each margin of 0.1 is 2% of the range of 5, so about 200 of 10000 even draws should land in
  // it.
  EXPECT_LT(lowest, -1.9f);
  EXPECT_GT(highest, 2.9f);
}

TEST(Utils, RandomFromDrawDividesByTheLargestDrawOverTheRange) {
  // Under Linux RAND_MAX is 2147483647, 2147483648.0 as a float: the divisor is 107374182400.
  struct Case {
    int draw;
    float expected;
  };
  // The middle draw gives 1073741824 / 107374182400 = 0.01, which added to the lower bound -0.01
  // is 0. RAND_MAX gives 0.02 and so reaches the upper bound.
  const Case cases[] = {{0, -0.01f}, {1073741824, 0.0f}, {RAND_MAX, 0.01f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(randomFromDraw(c.draw, -0.01f, 0.01f), c.expected) << c.draw;
  // The midpoint must come out as exactly zero, so it is compared again without a tolerance.
  EXPECT_EQ(randomFromDraw(1073741824, -0.01f, 0.01f), 0.0f);
}

}  // namespace

// The model preview tool (preview-models), run as a user runs it on the glTF forms the loader
// meets in files from outside and on the game's own libraries: every file the engine loads is
// drawn by the engine's rules (each form as its plain-float twin, skinned forms posed at two
// times of their clip), and a file or mesh the engine refuses gives the engine's reason and
// exit code 1.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <stb_image.h>

#include "tests/assets/GltfForms.h"

namespace fs = std::filesystem;

namespace {

struct ToolRun {
  // Stays -1 when there is no exit code to report: the pipe did not open, or the process did not
  // exit normally.
  int status = -1;
  std::string output;
};

// The command goes through the shell: the quotes keep a path with spaces as one argument, and 2>&1
// puts error messages into the same string as normal output, so the tests can match both as one
// text.
ToolRun preview(const std::vector<std::string>& arguments) {
  std::string command = ORBEL_PREVIEW_EXE;
  for (const std::string& a : arguments) command += " '" + a + "'";
  ToolRun run;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
  const int status = pclose(pipe);
  // pclose returns a wait status rather than the exit code, so the code is taken out of it only
  // after a normal exit.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Three channels are requested whatever the PNG holds, so a pixel is always 3 bytes here. An image
// that cannot be read gives an empty vector.
std::vector<unsigned char> pixels(const std::string& png) {
  int w = 0, h = 0, n = 0;
  unsigned char* data = stbi_load(png.c_str(), &w, &h, &n, 3);
  if (!data) return {};
  std::vector<unsigned char> out(data, data + static_cast<size_t>(w) * h * 3);
  stbi_image_free(data);
  return out;
}

// Pixels that differ by more than 2 in a channel, and pixels that are not the background.
std::pair<size_t, size_t> compare(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  size_t differing = 0, drawn = 0;
  // Images of unequal size and empty images never enter the loop and give {0, 0}, so "no
  // difference" says something only next to a drawn count. Only `a` decides which pixels count as
  // drawn; the background is (40, 40, 40).
  for (size_t i = 0; i + 2 < a.size() && a.size() == b.size(); i += 3) {
    if (a[i] != 40 || a[i + 1] != 40 || a[i + 2] != 40) ++drawn;
    for (size_t c = 0; c < 3; ++c) {
      if (std::abs(int(a[i + c]) - int(b[i + c])) > 2) {
        ++differing;
        // Leaving at the first differing channel counts a pixel once, however many of its channels
        // differ.
        break;
      }
    }
  }
  return {differing, drawn};
}

// Pixels that are not the background.
size_t drawnPixels(const std::vector<unsigned char>& image) { return compare(image, image).second; }

class PreviewTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's files;
    // TearDown removes the folder after each test.
    folder = fs::temp_directory_path() / ("orbel-preview-" + std::to_string(::getpid()));
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }
  fs::path folder;
};

// Each form is written to a file and drawn at both times. Refused forms are checked by exit code
// and exact output; the others leave two images in `sheets`, which are then compared with each
// other, with the box at rest and with the form's twin.
TEST_F(PreviewTool, DrawsEveryFormTheEngineLoadsAndRefusesTheOthersWithItsReason) {
  const std::vector<std::string> times = {"0.25", "0.75"};
  std::map<std::string, std::vector<std::vector<unsigned char>>> sheets;
  for (const GltfForm& form : gltfForms()) {
    SCOPED_TRACE(form.name);
    const GltfBuilder file = gltf_forms::build(form.layout);
    const std::string path = (folder / (form.name + ".glb")).string();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the tool opens it.
    std::ofstream(path, std::ios::binary) << file.write(true);
    for (const std::string& t : times) {
      const std::string png = (folder / (form.name + "-" + t + ".png")).string();
      const ToolRun run = preview({path, png, "30", t});
      if (!form.libraryRefusal.empty()) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, expected(form.libraryRefusal, path, file) + "\n");
        // A refused library stores no image, so the check after this loop skips the comparisons
        // for it.
        continue;
      }
      // When only the mesh is refused, the tile is still listed as "0: Box", followed by the
      // reason, and the exit code is 1.
      if (!form.meshRefusal.empty()) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, "0: Box\nnode \"Box\", primitive 0: " + expected(form.meshRefusal, path, file) + "\n");
        EXPECT_EQ(drawnPixels(pixels(png)), 0u) << "its tile stays empty";
        continue;
      }
      EXPECT_EQ(run.status, 0) << run.output;
      const std::string note = form.note.empty() ? "" : expected(form.note, path, file) + "\n";
      const std::string clip = form.clipRefusal.empty() ? "" : expected(form.clipRefusal, path, file, "preview") + "\n";
      // The order is part of the check: the loader's note, then the clip's refusal, then the tile
      // list. A refused clip alone leaves the exit code at 0.
      EXPECT_EQ(run.output, note + clip + "0: Box\n");
      sheets[form.name].push_back(pixels(png));
    }
    if (!sheets.count(form.name)) continue;
    const auto& shot = sheets[form.name];
    ASSERT_EQ(shot.size(), 2u);
    const auto [moved, drawn] = compare(shot[0], shot[1]);
    if (form.hidden) {
      EXPECT_EQ(drawn, 0u) << "nothing of the box is drawn";
      continue;
    }
    EXPECT_GT(drawn, 2000u) << "the box is drawn";
    // The pose may change between the two times only if the box has a skin, joints and weights,
    // and a clip that was accepted. In the other cases the two images must match within the
    // tolerance of compare.
    if (form.layout.skinned && form.layout.jointsAndWeights && form.clipRefusal.empty()) {
      EXPECT_GT(moved, 200u) << "the clip moves the box";
    } else {
      EXPECT_EQ(moved, 0u);
    }
    if (!form.clipRefusal.empty()) {
      // Nothing of a refused clip plays: the box stands at rest, as the plain box does.
      const auto [differing, covered] = compare(shot[0], sheets.at("floats")[0]);
      // Fewer than one percent of the covered pixels may differ: 2000 covered pixels allow 19.
      // Below 100 covered pixels the limit is 0 and the check fails, so blank images cannot pass.
      EXPECT_LT(differing, covered / 100) << differing << " of " << covered << " pixels differ from the box at rest";
    }
    if (form.twin.empty()) continue;
    // `sheets` is filled in list order, so a twin has to stand before the forms that name it in
    // gltfForms(). The same holds for "floats", used above.
    ASSERT_TRUE(sheets.count(form.twin));
    for (size_t t = 0; t < times.size(); ++t) {
      const auto [differing, covered] = compare(shot[t], sheets[form.twin][t]);
      EXPECT_LT(differing, covered / 100)
          << "at " << times[t] << ": " << differing << " of " << covered << " pixels differ from " << form.twin;
    }
  }
}

// The pixels of tile `index` of a sheet of `columns` tiles in a row.
std::vector<unsigned char> tile(const std::vector<unsigned char>& sheet, int index, int columns) {
  std::vector<unsigned char> out;
  // Tiles are 256 pixels square at 3 bytes a pixel. With two columns a sheet row is 1536 bytes,
  // and tile 1 starts 768 bytes into it.
  const size_t row = static_cast<size_t>(columns) * 256 * 3;
  // Stops before a row the sheet does not hold in full, so an unreadable image gives an empty tile
  // rather than a read past its end.
  for (size_t y = 0; y < 256 && (y + 1) * row <= sheet.size(); ++y) {
    const auto start = sheet.begin() + static_cast<std::ptrdiff_t>(y * row + static_cast<size_t>(index) * 256 * 3);
    out.insert(out.end(), start, start + 256 * 3);
  }
  return out;
}

TEST_F(PreviewTool, PosesEachNodeByItsOwnSkinWhateverItsName) {
  // The skinned box and a static node "Box" showing the same mesh, in both orders.
  const GltfForm& skinned = formNamed("skinned_floats");
  // The skinned box drawn alone at each time is the reference for its tile in the two-node sheets.
  std::vector<unsigned char> alone[2];
  for (int t = 0; t < 2; ++t) {
    const std::string path = (folder / "alone.glb").string(), png = (folder / "alone.png").string();
    std::ofstream(path, std::ios::binary) << gltf_forms::build(skinned.layout).write(true);
    ASSERT_EQ(preview({path, png, "30", t == 0 ? "0.25" : "0.75"}).status, 0);
    alone[t] = pixels(png);
  }
  for (bool skinnedFirst : {true, false}) {
    SCOPED_TRACE(skinnedFirst ? "skinned first" : "static first");
    GltfBuilder file = gltf_forms::build(skinned.layout);
    // The mesh and skin changes below address the box as node 0, so the test stops here if the
    // builder numbers its nodes differently.
    ASSERT_EQ(file.model.nodes[0].name, "Box");
    const int other = file.node("Box");
    file.model.nodes[other].mesh = 0;
    file.model.scenes[0].nodes.push_back(other);
    // Both nodes show mesh 0, so exchanging the skins is enough to make the first node static and
    // the second one skinned.
    if (!skinnedFirst) std::swap(file.model.nodes[0].skin, file.model.nodes[other].skin);
    const std::string path = (folder / "two.glb").string();
    std::ofstream(path, std::ios::binary) << file.write(true);
    std::vector<unsigned char> sheets[2];
    for (int t = 0; t < 2; ++t) {
      const std::string png = (folder / ("two-" + std::to_string(t) + ".png")).string();
      const ToolRun run = preview({path, png, "30", t == 0 ? "0.25" : "0.75"});
      EXPECT_EQ(run.status, 0) << run.output;
      // Equal names must not merge the nodes: each gets its own tile and line.
      EXPECT_EQ(run.output, "0: Box\n1: Box\n");
      sheets[t] = pixels(png);
    }
    const int moving = skinnedFirst ? 0 : 1, still = 1 - moving;
    for (int t = 0; t < 2; ++t) {
      const auto [differing, covered] = compare(tile(sheets[t], moving, 2), alone[t]);
      EXPECT_GT(covered, 2000u);
      EXPECT_LT(differing, covered / 100) << "the skinned node is posed by its skin at time " << t;
    }
    EXPECT_GT(compare(tile(sheets[0], moving, 2), tile(sheets[1], moving, 2)).first, 200u);
    const auto [moved, drawn] = compare(tile(sheets[0], still, 2), tile(sheets[1], still, 2));
    EXPECT_GT(drawn, 2000u);
    EXPECT_EQ(moved, 0u) << "the static node stands still";
  }
}

TEST_F(PreviewTool, ATimeBeyondTheClipWrapsAsTheClockDoes) {
  const std::string path = (folder / "clip.glb").string();
  std::ofstream(path, std::ios::binary) << gltf_forms::build(formNamed("skinned_floats").layout).write(true);
  std::map<std::string, std::vector<unsigned char>> at;
  for (const char* t : {"0.25", "1.25", "3.25", "1", "2"}) {
    const std::string png = (folder / (std::string(t) + ".png")).string();
    ASSERT_EQ(preview({path, png, "30", t}).status, 0);
    at[t] = pixels(png);
  }
  // The clip lasts one second.
  EXPECT_EQ(compare(at["1.25"], at["0.25"]).first, 0u);
  EXPECT_EQ(compare(at["3.25"], at["0.25"]).first, 0u);
  // Times 1.25 and 3.25 leave a remainder of 0.25 and match that image. Times 1 and 2 leave none,
  // and both must show the clip's last pose.
  EXPECT_GT(compare(at["1"], at["0.25"]).first, 200u) << "the clip's end is not wrapped to its start";
  EXPECT_EQ(compare(at["2"], at["1"]).first, 0u) << "a whole number of clips stands at the end";
}

TEST_F(PreviewTool, DrawsTheGamesLibrariesWhole) {
  const fs::path meshes = fs::path(ORBEL_SOURCE) / "assets" / "meshes";
  for (const char* name : {"assets.glb", "lib.glb", "zirirav.glb"}) {
    SCOPED_TRACE(name);
    const std::string png = (folder / (std::string(name) + ".png")).string();
    const ToolRun run = preview({(meshes / name).string(), png, "30", "0.3"});
    EXPECT_EQ(run.status, 0) << run.output;
    // A refused mesh is reported on a line that starts with its node, so no such text means that
    // no mesh was refused.
    EXPECT_EQ(run.output.find("node \""), std::string::npos) << run.output;
    EXPECT_GT(drawnPixels(pixels(png)), 1000u);
  }
  const std::string png = (folder / "scene.png").string();
  // The --scene form takes the folder of meshes instead of a single library, and no time.
  const ToolRun run = preview({"--scene", meshes.string(), png});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_GT(drawnPixels(pixels(png)), 10000u);
}

}  // namespace

/*
 * Checks the asset manager's reference-counted registry, the load flag in the asset base class,
 * and the file provider. Fake assets write what happens to them into a Counters; a test drives
 * them through the manager by type and name, then compares the tallies with what the manager
 * reports. Fakes can also call back into the manager from doLoad and doUnload, which exercises it
 * re-entrantly. Counters are declared ahead of the manager, so they outlive the assets that write
 * to them on destruction.
 */
#include "engine/assets/AssetManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/assets/FileProvider.h"
#include "tests/assets/AssetTree.h"

namespace {

// Counts its loads and unloads; can be told to fail, to throw, or to release another
// asset (of another kind) from its unload, as a font releases its atlas.
struct Counters {
  int constructed = 0;
  int loads = 0;
  int unloads = 0;
  int destroyed = 0;
  std::vector<std::string> args;
};

struct FakeOptions {
  explicit FakeOptions(Counters* counters, bool fail = false, bool throws = false, std::string release = "",
                       std::string load = "")
      : counters(counters), fail(fail), throws(throws), releaseOnUnload(release), loadOnLoad(load) {}
  // Not owned. The destructors write through it, so the Counters must outlive the asset.
  Counters* counters;
  bool fail;
  bool throws;
  std::string releaseOnUnload;  // name of a Dependant to release in doUnload
  std::string loadOnLoad;       // name of a Dependant to load in doLoad
};

class Dependant : public Asset {
 public:
  Dependant(const std::string& name, Counters* counters) : Asset(name), counters(counters) {}
  ~Dependant() override { ++counters->destroyed; }
  bool doLoad() override { return ++counters->loads, true; }
  bool doUnload() override { return ++counters->unloads, true; }
  Counters* counters;
};

class Ghost : public Dependant {
  using Dependant::Dependant;
};

class Fake : public Asset {
 public:
  Fake(const std::string& name, FakeOptions options, std::string arg = "")
      : Asset(name), options(std::move(options)) {
    // The parameter shares the member's name and has been moved from, so this-> is needed to reach
    // the live copy.
    ++this->options.counters->constructed;
    this->options.counters->args.push_back(arg);
  }
  ~Fake() override {
    EXPECT_FALSE(loaded) << "destroyed while loaded: " << name;
    ++options.counters->destroyed;
  }
  // Counts the attempt before it can fail, so refused and throwing loads show up too. The manager
  // is used only when loadOnLoad is set, so a Fake built directly can be loaded without one.
  bool doLoad() override {
    ++options.counters->loads;
    if (options.throws) throw std::runtime_error("broken content");
    if (!options.loadOnLoad.empty()) {
      dependantCounters = options.counters;
      manager->load<Dependant>(options.loadOnLoad, options.counters);
    }
    return !options.fail;
  }
  // May run in the middle of unloadAll, so the manager has to cope with entries vanishing and a
  // new kind appearing during its walk. With releaseOnUnload "dep0" this releases Dependant "dep0"
  // and Fake "fontdep0".
  bool doUnload() override {
    ++options.counters->unloads;
    if (!options.releaseOnUnload.empty()) {
      manager->unload<Dependant>(options.releaseOnUnload);
      // Also release a kind that was never loaded, and another asset of this very kind.
      manager->unload<Ghost>(options.releaseOnUnload);
      manager->unload<Fake>("font" + options.releaseOnUnload);
      // And make a new asset of a kind not seen before, as a careless unload might.
      manager->load<Ghost>("ghost-of-" + name, options.counters);
    }
    return true;
  }
  FakeOptions options;
  Counters* dependantCounters = nullptr;
};

class Other : public Fake {
  using Fake::Fake;
};

// The second call asks for a failing asset with another argument, yet nothing is built or loaded
// from it: only the count goes from 1 to 2.
TEST(AssetRegistry, RepeatedLoadsCountUpAndIgnoreTheirArguments) {
  Counters c;
  AssetManager manager(nullptr);
  auto first = manager.load<Fake>("a", FakeOptions{&c}, std::string("first"));
  auto second = manager.load<Fake>("a", FakeOptions{&c, true}, std::string("second"));
  EXPECT_EQ(first.name, "a");
  EXPECT_EQ(first.manager, &manager);
  EXPECT_EQ(second.name, "a");
  EXPECT_EQ(c.constructed, 1);
  EXPECT_EQ(c.loads, 1);
  EXPECT_EQ(c.args, std::vector<std::string>{"first"});
  EXPECT_EQ(manager.count<Fake>("a"), 2);
  EXPECT_EQ(resolve(first), resolve(second));
  EXPECT_EQ(manager.get<Fake>("a")->manager, &manager);

  // The first of two releases only lowers the count to 1; doUnload and the destructor run on the
  // second.
  manager.unload<Fake>("a");
  EXPECT_EQ(manager.count<Fake>("a"), 1);
  EXPECT_TRUE(manager.get<Fake>("a")->loaded);
  EXPECT_EQ(c.unloads, 0);
  manager.unload<Fake>("a");
  EXPECT_FALSE(manager.has<Fake>("a"));
  EXPECT_EQ(manager.get<Fake>("a"), nullptr);
  EXPECT_EQ(c.unloads, 1);
  EXPECT_EQ(c.destroyed, 1);

  manager.load<Fake>("a", FakeOptions{&c});
  EXPECT_EQ(c.loads, 2);
  manager.unloadAll();
}

TEST(AssetRegistry, TheStoredObjectIsTheOneGetAnswersAndANewLoadIsAnotherObject) {
  Counters c;
  AssetManager manager(nullptr);
  EXPECT_EQ(manager.stored<Fake>("a"), nullptr);
  manager.load<Fake>("a", FakeOptions{&c});
  const std::shared_ptr<Asset>* first = manager.stored<Fake>("a");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->get(), static_cast<Asset*>(manager.get<Fake>("a")));
  EXPECT_EQ(manager.stored<Other>("a"), nullptr);  // by the type named, as get
  // A weak pointer watches the object without owning it. A shared_ptr copy would keep it alive
  // past unload, and expired() could not show that the manager let go.
  const std::weak_ptr<Asset> kept = *first;
  manager.unload<Fake>("a");
  EXPECT_EQ(manager.stored<Fake>("a"), nullptr);
  EXPECT_TRUE(kept.expired());
  manager.load<Fake>("a", FakeOptions{&c});
  ASSERT_NE(manager.stored<Fake>("a"), nullptr);
  EXPECT_NE(manager.stored<Fake>("a")->get(), nullptr);
  manager.unloadAll();
}

TEST(AssetRegistry, FailedAndThrowingLoadsStoreNothingAndAreRetried) {
  Counters c;
  AssetManager manager(nullptr);
  auto failed = manager.load<Fake>("a", FakeOptions{&c, true});
  EXPECT_TRUE(failed.name.empty());
  EXPECT_EQ(failed.manager, nullptr);
  EXPECT_EQ(resolve(failed), nullptr);
  EXPECT_FALSE(manager.has<Fake>("a"));
  EXPECT_EQ(c.destroyed, 1);

  EXPECT_THROW(manager.load<Fake>("a", FakeOptions{&c, false, true}), std::runtime_error);
  EXPECT_FALSE(manager.has<Fake>("a"));
  EXPECT_EQ(c.destroyed, 2);

  auto ok = manager.load<Fake>("a", FakeOptions{&c});
  EXPECT_EQ(ok.name, "a");
  // One attempt each for the refused, the throwing and the successful load: a failure is not
  // remembered against the name.
  EXPECT_EQ(c.loads, 3);
  EXPECT_EQ(manager.count<Fake>("a"), 1);
  manager.unload<Fake>("missing");  // nothing stored under that name: no effect
  manager.unloadAll();
}

// Other derives from Fake, yet each type has its own "x", and releasing one leaves the other in
// place.
TEST(AssetRegistry, TypesAreSeparateNamespaces) {
  Counters c;
  AssetManager manager(nullptr);
  manager.load<Fake>("x", FakeOptions{&c});
  manager.load<Other>("x", FakeOptions{&c});
  EXPECT_EQ(c.constructed, 2);
  EXPECT_NE(static_cast<Asset*>(manager.get<Fake>("x")), static_cast<Asset*>(manager.get<Other>("x")));
  manager.unload<Other>("x");
  EXPECT_TRUE(manager.has<Fake>("x"));
  EXPECT_FALSE(manager.has<Other>("x"));
  manager.unloadAll();
}

TEST(AssetRegistry, UnloadAllAcrossKindsReleasesEverythingOnce) {
  // Fakes release and load Dependants; whichever kind the walk meets first, nothing is
  // unloaded twice, nothing is destroyed while loaded, and the manager ends empty.
  for (int round = 0; round < 2; ++round) {
    Counters c;
    Counters d;
    AssetManager manager(nullptr);
    // The second round loads a Dependant before any Fake, reversing the order of the kinds. It
    // reports to d, so c's totals stay the same.
    if (round == 1) manager.load<Dependant>("early", &d);
    for (int i = 0; i < 20; ++i) {
      // Twenty loads over three names give counts of 7, 7 and 6, the same as the number of "font"
      // assets that release each one.
      manager.load<Fake>("fontdep" + std::to_string(i % 3), FakeOptions(&c));  // released by the others
      const std::string dep = "dep" + std::to_string(i % 3);
      FakeOptions options(&c, false, false, dep, dep);
      manager.load<Fake>("font" + std::to_string(i), options);
    }
    EXPECT_EQ(manager.count<Dependant>("dep0"), 7);
    manager.unloadAll();
    EXPECT_TRUE(manager.assets.empty());
    EXPECT_EQ(manager.get<Fake>("font0"), nullptr);
    // 20 fakes, the 3 they release, 3 dependants and 20 ghosts made while unloading, all
    // counted in c; every one unloaded and destroyed.
    EXPECT_EQ(c.loads, 46);
    EXPECT_EQ(c.unloads, 46);
    EXPECT_EQ(c.destroyed, 46);
  }
}

// Uses a Fake with no manager. The refused first unload is not counted, so unloads is 1 from
// reload alone. The last reload must leave the asset unloaded, or the check in ~Fake would fail.
TEST(AssetBase, LoadAndUnloadGuardOnTheFlag) {
  Counters c;
  Fake fake("f", FakeOptions{&c});
  EXPECT_FALSE(fake.unload());
  EXPECT_TRUE(fake.load());
  EXPECT_FALSE(fake.load());
  EXPECT_EQ(c.loads, 1);
  EXPECT_TRUE(fake.reload());
  EXPECT_EQ(c.loads, 2);
  EXPECT_EQ(c.unloads, 1);
  EXPECT_TRUE(fake.unload());
  EXPECT_FALSE(fake.reload());
}

using FileProvider = AssetTree;

TEST_F(FileProvider, ReadsWholeFilesAndReportsFailures) {
  // The explicit length keeps the bytes after the embedded zero; without it the string would end
  // at "a". The \r\n must come back untranslated.
  const std::string bytes("a\0b\r\nc", 6);
  const std::string path = write("assets/data.bin", bytes);
  auto loaded = providers::file::load(path);
  EXPECT_EQ(std::string(loaded.begin(), loaded.end()), bytes);
  EXPECT_TRUE(providers::file::exists(path));

  // An empty result alone does not tell an empty file from a failed read; the printed message
  // does.
  struct Case {
    std::string path;
    std::string message;
  };
  const std::string empty = write("assets/empty.bin", "");
  const std::string folder = (root / "assets").string();
  const Case cases[] = {
      {empty, ""},
      {(root / "assets/missing.bin").string(),
       "Error reading file for resource '" + (root / "assets/missing.bin").string() + "'\n"},
      {folder, "Error reading file for resource '" + folder + "'\n"},
      {"", "Error reading file for resource ''\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    auto result = providers::file::load(c.path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.path;
    EXPECT_TRUE(result.empty()) << c.path;
  }
  EXPECT_FALSE(providers::file::exists(folder));
  EXPECT_FALSE(providers::file::exists((root / "assets/missing.bin").string()));
}

TEST_F(FileProvider, ExistsLeavesNoFileOpen) {
  const std::string path = write("assets/data.bin", "x");
  // Counts this process's descriptors through Linux's /proc. The iterator's own descriptor is in
  // both counts and cancels out, while one leaked per exists call would add 50.
  auto openFiles = [] {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) (void)e, ++n;
    return n;
  };
  const int before = openFiles();
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(providers::file::exists(path));
  EXPECT_EQ(openFiles(), before);
}

}  // namespace

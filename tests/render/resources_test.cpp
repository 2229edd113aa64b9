// The managers on the real device: buffer ids, views, updates and content hashes; shader modules by name;
// pipelines replaced by name, built from a copied builder and shared by names of one state; descriptor set ids, pool
// exhaustion and what a set's bindings were written with; image ids, views and samplers.
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/render/ContentHash.h"
#include "tests/render/GpuHarness.h"
#include "tests/render/Shaders.h"

namespace {

const vk::ShaderStageFlagBits kVertexStage = vk::ShaderStageFlagBits::eVertex;
const vk::ShaderStageFlagBits kFragmentStage = vk::ShaderStageFlagBits::eFragment;
const auto kUniform = vk::BufferUsageFlagBits::eUniformBuffer;

std::string messageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no exception";
}

class ResourcesTest : public GpuTest {
 protected:
  BufferManager& buffers() { return *r().bufferManager; }
};

TEST_F(ResourcesTest, BufferIdsCountUpAndAreNeverReused) {
  EXPECT_EQ(buffers().allocate(16, kUniform, false).id, 0u);
  EXPECT_EQ(buffers().allocate(16, kUniform, false).id, 1u);
  buffers().free(0);
  buffers().free(0);  // an empty record: nothing happens
  EXPECT_EQ(buffers().allocate(16, kUniform, false).id, 2u);
  EXPECT_EQ(buffers().getBuffer(0).size, 0u);
  EXPECT_FALSE(*buffers().getBuffer(0).buffer);
  // A freed buffer accepts only empty views at offset 0.
  EXPECT_NO_THROW(buffers().access(0, 0, 4, 0));
  EXPECT_EQ(messageOf([&] { buffers().access(0, 1, 4, 0); }), "Buffer view out of bounds");
  EXPECT_THROW(buffers().getBuffer(3), std::out_of_range);
  EXPECT_THROW(buffers().access(3, 0, 4, 0), std::out_of_range);
  EXPECT_THROW(buffers().update(3, "x", 1, 0), std::out_of_range);
}

TEST_F(ResourcesTest, BufferViewBoundsUseTheFullRange) {
  BufferHandle buffer = buffers().allocate(100, kUniform, false);
  auto view = buffer.access(25, 4, 0);
  EXPECT_EQ(view->bufferId, buffer.id);
  EXPECT_EQ(view->count, 25u);
  EXPECT_EQ(view->manager, &buffers());
  EXPECT_EQ(messageOf([&] { buffer.access(25, 4, 1); }), "Buffer view out of bounds");
  EXPECT_NO_THROW(buffer.access(0, 4, 100));
  // Ranges whose 32-bit products or sums would wrap around to something small.
  EXPECT_EQ(messageOf([&] { buffer.access(0x40000000u, 4, 0); }), "Buffer view out of bounds");
  EXPECT_EQ(messageOf([&] { buffer.access(1, 4, std::numeric_limits<uint32_t>::max() - 2); }),
            "Buffer view out of bounds");
  // Every view stays with the manager while its buffer lives.
  EXPECT_EQ(buffers().viewCount(), 2u);
}

TEST_F(ResourcesTest, FreedBuffersLeaveNoRecordOrViewBehind) {
  // Buffers made, viewed and freed over and over, as scenes do game after game: the records
  // and views held stay those of the live buffers, while ids keep counting up.
  BufferHandle kept = buffers().allocate(64, kUniform, true);
  auto keptView = kept.access(4, 16, 0);
  const uint8_t seven[4] = {7, 7, 7, 7};
  kept.update(seven, sizeof(seven), 0);
  const size_t liveBefore = buffers().liveBufferCount();
  const size_t viewsBefore = buffers().viewCount();
  std::vector<uint64_t> hashes;
  for (int round = 0; round < 50; ++round) {
    BufferHandle scratch = buffers().allocate(256, kUniform, round % 2 == 0);
    auto a = scratch.access(16, 16, 0);
    auto b = scratch.access(1, 16, 128);
    const uint8_t bytes[16] = {static_cast<uint8_t>(round)};
    scratch.update(bytes, sizeof(bytes), 0);
    buffers().contentHashes({{scratch.id, 0, 16}, {kept.id, 0, 16}}, hashes);
    scratch.update(bytes, sizeof(bytes), 16);  // written after a hash: a CPU copy from now on
    buffers().contentHashes({{scratch.id, 0, 16}}, hashes);
    EXPECT_TRUE(buffers().keepsCopy(scratch.id));
    EXPECT_EQ(buffers().liveBufferCount(), liveBefore + 1);
    buffers().free(scratch.id);
    // The view that a holder keeps still reads its values; the manager keeps none of them.
    EXPECT_EQ(b->offset, 128u);
    EXPECT_FALSE(buffers().keepsCopy(scratch.id));
    EXPECT_EQ(buffers().getBuffer(scratch.id).size, 0u);
    EXPECT_FALSE(*buffers().getBuffer(scratch.id).buffer);
  }
  EXPECT_EQ(buffers().liveBufferCount(), liveBefore);
  EXPECT_EQ(buffers().viewCount(), viewsBefore);
  EXPECT_EQ(buffers().bufferCount(), kept.id + 51u) << "ids are not reused";
  // The buffer that stayed is whole: its view and bytes are where they were.
  EXPECT_TRUE(*buffers().getBuffer(kept.id).buffer);
  EXPECT_EQ(buffers().getBuffer(kept.id).size, 64u);
  EXPECT_NE(buffers().getBuffer(kept.id).mapping, nullptr);
  // A freed id accepts an empty view, which the manager does not keep.
  const uint32_t freed = kept.id + 1;
  EXPECT_NO_THROW(buffers().access(freed, 0, 4, 0));
  EXPECT_EQ(buffers().viewCount(), viewsBefore);
  EXPECT_EQ(messageOf([&] { buffers().update(freed, "x", 1, 0); }), "Buffer update out of bounds");
}

TEST_F(ResourcesTest, UpdatesWriteExactlyTheirRangeAndRefuseThePastTheEnd) {
  BufferHandle mapped = buffers().allocate(16, kUniform, true);
  const uint8_t ones[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  mapped.update(ones, 16, 0);
  void* mapping = buffers().getBuffer(mapped.id).mapping;
  ASSERT_NE(mapping, nullptr);  // kept mapped after the first update
  const uint8_t twos[4] = {2, 2, 2, 2};
  mapped.update(twos, 4, 8);
  EXPECT_EQ(buffers().getBuffer(mapped.id).mapping, mapping);
  std::vector<uint8_t> contents(16);
  std::memcpy(contents.data(), mapping, 16);
  EXPECT_EQ(contents, (std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1}));

  EXPECT_EQ(messageOf([&] { mapped.update(twos, 4, 13); }), "Buffer update out of bounds");
  EXPECT_EQ(messageOf([&] { mapped.update(twos, 4, std::numeric_limits<uint32_t>::max() - 1); }),
            "Buffer update out of bounds");
  std::memcpy(contents.data(), mapping, 16);
  EXPECT_EQ(contents[12], 1);

  BufferHandle unmapped = buffers().allocate(16, kUniform, false);
  unmapped.update(ones, 16, 0);
  EXPECT_EQ(buffers().getBuffer(unmapped.id).mapping, nullptr);  // mapped only during the copy
  EXPECT_EQ(buffers().getBuffer(unmapped.id).usage, vk::BufferUsageFlags(kUniform));
}

// Ranges hash by their bytes, in whichever buffer they are kept, within the buffer's size; a
// write makes a range hash anew, and only what it changed hashes otherwise.
TEST_F(ResourcesTest, ContentHashesFollowTheBytesWhateverBufferHoldsThem) {
  std::vector<uint8_t> bytes(64);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  BufferHandle kept = buffers().allocate(64, kUniform, true);
  BufferHandle plain = buffers().allocate(64, kUniform, false);
  BufferHandle freed = buffers().allocate(64, kUniform, false);
  for (const BufferHandle& buffer : {kept, plain, freed}) buffer.update(bytes.data(), 64, 0);
  buffers().free(freed.id);
  auto hashOf = [&](BufferRange range) {
    std::vector<uint64_t> hashes;
    buffers().contentHashes({range}, hashes);
    return hashes.at(0);
  };
  struct Case {
    const char* what;
    BufferRange a, b;
    bool equal;
  };
  const Case cases[] = {
      {"the same bytes in a kept-mapped buffer and another", {kept.id, 0, 64}, {plain.id, 0, 64}, true},
      {"the same part of each", {kept.id, 16, 32}, {plain.id, 16, 32}, true},
      {"other parts", {kept.id, 0, 32}, {plain.id, 32, 32}, false},
      {"a range past the end is clipped to it", {kept.id, 32, 1000}, {plain.id, 32, 32}, true},
      {"an empty range and a freed buffer", {kept.id, 64, 16}, {freed.id, 0, 64}, true},
      {"an unknown id and an empty range", {999, 0, 4}, {plain.id, 10, 0}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(hashOf(c.a) == hashOf(c.b), c.equal) << c.what;

  const uint64_t whole = hashOf({plain.id, 0, 64});
  const uint64_t front = hashOf({plain.id, 0, 32});
  const uint8_t changed = 200;
  plain.update(&changed, 1, 40);
  EXPECT_NE(hashOf({plain.id, 0, 64}), whole) << "a write makes the range hash anew";
  EXPECT_EQ(hashOf({plain.id, 0, 32}), front) << "bytes the write left alone hash as before";
  plain.update(&bytes[40], 1, 40);
  EXPECT_EQ(hashOf({plain.id, 0, 64}), whole) << "the first bytes again";

  // Hashed and written again, a buffer keeps a CPU copy that later hashes read: it follows
  // every write, whole or in part, in either kind of buffer; one never rewritten keeps none.
  for (const BufferHandle& buffer : {kept, plain}) buffer.update(bytes.data(), 64, 0);
  EXPECT_TRUE(buffers().keepsCopy(plain.id));
  EXPECT_TRUE(buffers().keepsCopy(kept.id));
  BufferHandle once = buffers().allocate(64, kUniform, false);
  once.update(bytes.data(), 64, 0);
  EXPECT_EQ(hashOf({once.id, 0, 64}), whole);
  EXPECT_FALSE(buffers().keepsCopy(once.id)) << "written once, hashed from the buffer itself";
  std::vector<uint8_t> expected = bytes;
  for (const BufferHandle& buffer : {kept, plain}) {
    for (uint32_t at : {0u, 13u, 60u}) {
      expected[at] = static_cast<uint8_t>(at + 100);
      buffer.update(&expected[at], 1, at);
      EXPECT_EQ(hashOf({buffer.id, 0, 64}), contentHash(expected.data(), 64)) << "written at " << at;
      EXPECT_EQ(hashOf({buffer.id, 8, 4}), contentHash(&expected[8], 4));
    }
    expected = bytes;
    buffer.update(bytes.data(), 64, 0);
    EXPECT_EQ(hashOf({buffer.id, 0, 64}), whole);
  }
  buffers().free(plain.id);
  EXPECT_FALSE(buffers().keepsCopy(plain.id)) << "a freed buffer's copy goes with it";
  plain = buffers().allocate(64, kUniform, false);
  plain.update(bytes.data(), 64, 0);

  // Hashing maps a buffer that is not kept mapped for the call only.
  std::vector<uint64_t> both;
  buffers().contentHashes({{plain.id, 0, 8}, {plain.id, 8, 8}, {kept.id, 0, 8}}, both);
  ASSERT_EQ(both.size(), 3u);
  EXPECT_EQ(both[0], contentHash(bytes.data(), 8));
  EXPECT_EQ(both[1], contentHash(&bytes[8], 8));
  EXPECT_EQ(both[2], contentHash(bytes.data(), 8));
  EXPECT_EQ(buffers().getBuffer(plain.id).mapping, nullptr);
  EXPECT_NE(buffers().getBuffer(kept.id).mapping, nullptr);
}

// A buffer that is not written again costs each range's hash once, however many ranges are
// read from it and however long a range stays away before it is read again: frame after frame
// the same ranges (more than a hash table starts with), groups of ranges read in turn every
// second, third, ... call, and ranges read once and then only much later.
TEST_F(ResourcesTest, ContentHashesOfManyRangesAreTakenOnce) {
  std::vector<uint8_t> bytes(4096);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  BufferHandle buffer = buffers().allocate(4096, vk::BufferUsageFlagBits::eVertexBuffer, false);
  buffer.update(bytes.data(), 4096, 0);
  auto rangesOf = [](uint32_t id, uint32_t first, uint32_t count) {
    std::vector<BufferRange> list;
    for (uint32_t i = first; i < first + count; ++i) list.push_back({id, i, 16});
    return list;
  };
  auto ranges = [&](uint32_t first, uint32_t count) { return rangesOf(buffer.id, first, count); };
  // The hashes taken by one call, which must be right whether taken or kept.
  auto taken = [&](const std::vector<BufferRange>& list) {
    const uint64_t before = buffers().hashesTaken();
    std::vector<uint64_t> hashes;
    buffers().contentHashes(list, hashes);
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(hashes[i], contentHash(&bytes[list[i].offset], 16)) << "at " << list[i].offset;
    }
    return buffers().hashesTaken() - before;
  };
  const std::vector<BufferRange> many = ranges(0, 300);
  EXPECT_EQ(taken(many), 300u);
  for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(taken(many), 0u) << "frame " << frame;

  // Groups of ranges of one buffer read in turn: a hash for each distinct range over all the
  // calls, whatever the turn. Each pattern reads a buffer of its own.
  struct Pattern {
    uint32_t turns, perGroup, calls;
  };
  for (const Pattern& pattern : {Pattern{2, 200, 40}, Pattern{3, 30, 40}, Pattern{3, 90, 40}, Pattern{4, 200, 40},
                                 Pattern{7, 50, 60}, Pattern{16, 100, 64}, Pattern{40, 90, 120}}) {
    BufferHandle own = buffers().allocate(4096, vk::BufferUsageFlagBits::eVertexBuffer, false);
    own.update(bytes.data(), 4096, 0);
    uint64_t total = 0;
    for (uint32_t call = 0; call < pattern.calls; ++call) {
      total += taken(rangesOf(own.id, call % pattern.turns * pattern.perGroup, pattern.perGroup));
    }
    EXPECT_EQ(total, uint64_t{pattern.turns} * pattern.perGroup)
        << pattern.perGroup << " ranges in " << pattern.turns << " turns over " << pattern.calls << " calls";
  }

  // Read once, then many calls of others, then again: still known.
  buffer.update(bytes.data(), 4096, 0);
  EXPECT_EQ(taken(ranges(0, 10)), 10u);
  for (uint32_t first = 100; first < 4000; first += 100) EXPECT_EQ(taken(ranges(first, 50)), 50u);
  EXPECT_EQ(taken(ranges(0, 10)), 0u);

  // A write makes every range hash anew.
  bytes[5] = 99;
  buffer.update(&bytes[5], 1, 5);
  EXPECT_EQ(taken(many), 300u);
  EXPECT_EQ(taken(many), 0u);
}

// Past the table's bound, the ranges asked least recently leave it and are hashed again when
// asked (with the right hash); those asked since stay.
TEST_F(ResourcesTest, ContentHashesPastTheTableBoundForgetTheOldestRanges) {
  constexpr uint32_t kBound = static_cast<uint32_t>(BufferManager::kMaxHashedRanges);
  std::vector<uint8_t> bytes(kBound + 128);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + i / 251);
  BufferHandle buffer = buffers().allocate(static_cast<uint32_t>(bytes.size()), kUniform, true);
  buffer.update(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
  auto taken = [&](uint32_t first, uint32_t count) {
    std::vector<BufferRange> list;
    for (uint32_t i = first; i < first + count; ++i) list.push_back({buffer.id, i, 8});
    const uint64_t before = buffers().hashesTaken();
    std::vector<uint64_t> hashes;
    buffers().contentHashes(list, hashes);
    for (size_t i = 0; i < list.size(); ++i) {
      if (hashes[i] != contentHash(&bytes[list[i].offset], 8)) {
        ADD_FAILURE() << "wrong hash at " << list[i].offset;
        break;
      }
    }
    return buffers().hashesTaken() - before;
  };
  // The bound, filled by calls of 1,024 ranges: all kept.
  for (uint32_t first = 0; first < kBound; first += 1024) EXPECT_EQ(taken(first, 1024), 1024u);
  EXPECT_EQ(taken(kBound / 2, kBound / 2), 0u);
  // Past it: the first half, asked least recently, leaves; the second half stays.
  EXPECT_EQ(taken(kBound, 64), 64u);
  EXPECT_EQ(taken(kBound / 2, kBound / 2), 0u) << "asked since, kept";
  EXPECT_EQ(taken(kBound, 64), 0u) << "asked last, kept";
  EXPECT_EQ(taken(0, 64), 64u) << "asked least recently, gone";
  EXPECT_EQ(taken(0, 64), 0u);
}

TEST_F(ResourcesTest, ShaderModulesAreReplacedByNameButNotByAFailedCompile) {
  ShaderManager& shaders = *r().shaderManager;
  ASSERT_TRUE(shaders.addGLSLShader("a.glsl", kFullscreenVertex, kVertexStage));
  const vk::ShaderModule first = *shaders.shaders.at("a.glsl").module;
  ASSERT_TRUE(shaders.addGLSLShader("a.glsl", kColorVertex, kVertexStage));
  EXPECT_NE(*shaders.shaders.at("a.glsl").module, first);

  testing::internal::CaptureStdout();
  const bool failed = shaders.addGLSLShader("a.glsl", "#version 450\nvoid main() { oops }\n", kVertexStage);
  const bool missing = shaders.addGLSLShader("b.glsl", "#version 450\nvoid main() { oops }\n", kFragmentStage);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(failed);
  EXPECT_FALSE(missing);
  EXPECT_THAT(out, testing::HasSubstr("shader parsing failed: "));
  EXPECT_TRUE(shaders.shaders.count("a.glsl"));
  EXPECT_FALSE(shaders.shaders.count("b.glsl"));
  EXPECT_FALSE(shaders.addShader("c.spv", {}, kVertexStage));
  EXPECT_FALSE(shaders.shaders.count("c.spv"));
  // A pipeline naming the shader that failed cannot be built.
  EXPECT_THROW(r().pipelineManager->construct("pipeline:b").addShader("b.glsl", kFragmentStage), std::out_of_range);
}

TEST_F(ResourcesTest, PipelinesTakeTheModuleStageAndAreReplacedByName) {
  ASSERT_TRUE(r().shaderManager->addGLSLShader("full/vert.glsl", kFullscreenVertex, kVertexStage));
  ASSERT_TRUE(r().shaderManager->addGLSLShader("color/frag.glsl", kSolidFragment, kFragmentStage));
  DescriptorManager& d = *r().descriptorManager;
  d.layout("layout:a", {{0, vk::DescriptorType::eUniformBuffer, 1, kFragmentStage}});
  d.layout("layout:b", {{0, vk::DescriptorType::eStorageBuffer, 1, kFragmentStage}});

  PipelineBuilder builder = r().pipelineManager->construct("pipeline:x");
  builder.setDefaults()
      .addShader("full/vert.glsl", kFragmentStage)  // the recorded stage wins
      .addShader("color/frag.glsl", kFragmentStage)
      .addDescriptorSetLayout("layout:a")
      .addDescriptorSetLayout("layout:b");
  ASSERT_EQ(builder.state.shaderStages.size(), 2u);
  EXPECT_EQ(builder.state.shaderStages[0].stage, kVertexStage);
  EXPECT_EQ(builder.state.descriptorSetLayouts[0], *d.getLayout("layout:a").layout);
  EXPECT_EQ(builder.state.descriptorSetLayouts[1], *d.getLayout("layout:b").layout);

  // A copy of the builder builds from its own state, not from the original's.
  PipelineBuilder copy = builder;
  builder.state = PipelineBuilderState{};
  copy.build();
  const PipelineBuilder original = copy;
  const vk::Pipeline first = r().pipelineManager->get("pipeline:x").pipeline;
  const uint64_t firstSerial = r().pipelineManager->get("pipeline:x").serial;
  EXPECT_NE(firstSerial, 0u);
  EXPECT_TRUE(r().pipelineManager->get("pipeline:x").state.pushConstantRanges.empty());
  // The same state again keeps the pipeline and its serial; another state replaces it, and the
  // old one goes.
  copy.build();
  EXPECT_EQ(r().pipelineManager->get("pipeline:x").pipeline, first);
  EXPECT_EQ(r().pipelineManager->get("pipeline:x").serial, firstSerial);
  copy.setRasterizer(vk::PolygonMode::eFill, vk::CullModeFlagBits::eBack, vk::FrontFace::eClockwise, false, 1.0f);
  copy.build();
  EXPECT_NE(r().pipelineManager->get("pipeline:x").pipeline, first);
  const uint64_t secondSerial = r().pipelineManager->get("pipeline:x").serial;
  EXPECT_NE(secondSerial, firstSerial);
  EXPECT_EQ(r().pipelineManager->pipelines.size(), 1u);
  EXPECT_EQ(r().pipelineManager->compiledCount(), 1u);
  // The first state once more makes a new pipeline, which the driver may give the destroyed
  // first one's handle: its serial is one no pipeline had before. A name of the same state
  // shares it.
  PipelineBuilder(original).build();
  const uint64_t thirdSerial = r().pipelineManager->get("pipeline:x").serial;
  EXPECT_NE(thirdSerial, firstSerial);
  EXPECT_NE(thirdSerial, secondSerial);
  PipelineBuilder same = original;
  same.name = "pipeline:y";
  same.build();
  EXPECT_EQ(r().pipelineManager->get("pipeline:y").serial, thirdSerial);
}

// Every device the renderer chooses binds kMaxBoundDescriptorSets sets (a skinned mesh's six);
// a pipeline that binds more is refused before the driver sees it, on every device, so that a
// device that allows more (lavapipe: 8) does not hide it.
TEST_F(ResourcesTest, APipelineBindsNoMoreSetsThanEveryChosenDeviceAllows) {
  ASSERT_TRUE(r().shaderManager->addGLSLShader("full/vert.glsl", kFullscreenVertex, kVertexStage));
  ASSERT_TRUE(r().shaderManager->addGLSLShader("color/frag.glsl", kSolidFragment, kFragmentStage));
  r().descriptorManager->layout("layout:a", {{0, vk::DescriptorType::eUniformBuffer, 1, kFragmentStage}});
  ASSERT_GE(r().imageManager->deviceProperties.limits.maxBoundDescriptorSets, kMaxBoundDescriptorSets);
  PipelineBuilder builder = r().pipelineManager->construct("pipeline:sets");
  builder.setDefaults().addShaders(ShaderConfig{"full/vert.glsl", "color/frag.glsl", "", "", "", ""});
  for (uint32_t set = 0; set < kMaxBoundDescriptorSets; ++set) builder.addDescriptorSetLayout("layout:a");
  builder.build();
  ASSERT_TRUE(r().pipelineManager->has("pipeline:sets"));
  const vk::Pipeline built = r().pipelineManager->get("pipeline:sets").pipeline;

  builder.addDescriptorSetLayout("layout:a");
  try {
    builder.build();
    ADD_FAILURE() << "seven sets built";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "pipeline:sets binds 7 descriptor sets, more than the 6 a pipeline may bind");
  }
  EXPECT_EQ(r().pipelineManager->get("pipeline:sets").pipeline, built) << "the refused build replaced nothing";
  EXPECT_EQ(r().pipelineManager->compiledCount(), 1u);
}

// Names built from the same state share one pipeline (a material each, say); any one setting
// that differs, or a module or layout stored again under its name, makes a pipeline of its own.
TEST_F(ResourcesTest, PipelinesOfTheSameStateAreSharedAndEverySettingTellsThemApart) {
  ShaderManager& shaders = *r().shaderManager;
  DescriptorManager& d = *r().descriptorManager;
  PipelineManager& pipelines = *r().pipelineManager;
  ASSERT_TRUE(shaders.addGLSLShader("share/vert.glsl", kFullscreenVertex, kVertexStage));
  ASSERT_TRUE(shaders.addGLSLShader("share/frag.glsl", kSolidFragment, kFragmentStage));
  ASSERT_TRUE(shaders.addGLSLShader("share/other.frag",
                                    "#version 450\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(0.5); }\n",
                                    kFragmentStage));
  d.layout("layout:share:a", {{0, vk::DescriptorType::eUniformBuffer, 1, kFragmentStage}});
  d.layout("layout:share:b", {{0, vk::DescriptorType::eUniformBuffer, 1, kFragmentStage}});
  auto base = [&](const std::string& name) {
    PipelineBuilder builder = pipelines.construct(name);
    builder.setDefaults()
        .addShader("share/vert.glsl", kVertexStage)
        .addShader("share/frag.glsl", kFragmentStage)
        .addDescriptorSetLayout("layout:share:a")
        .addPushConstantRange(64, 0, kVertexStage);
    return builder;
  };
  base("pipeline:share:0").build();
  base("pipeline:share:1").build();
  const vk::Pipeline shared = pipelines.get("pipeline:share:0").pipeline;
  EXPECT_EQ(pipelines.get("pipeline:share:1").pipeline, shared);
  EXPECT_EQ(pipelines.get("pipeline:share:1").layout, pipelines.get("pipeline:share:0").layout);

  using Change = std::function<void(PipelineBuilder&)>;
  const std::vector<std::pair<const char*, Change>> changes = {
      {"polygon mode",
       [](PipelineBuilder& b) { b.setRasterizer(vk::PolygonMode::eLine, {}, vk::FrontFace::eClockwise, false, 1.0f); }},
      {"cull mode",
       [](PipelineBuilder& b) {
         b.setRasterizer(vk::PolygonMode::eFill, vk::CullModeFlagBits::eBack, vk::FrontFace::eClockwise, false, 1.0f);
       }},
      {"front face",
       [](PipelineBuilder& b) {
         b.setRasterizer(vk::PolygonMode::eFill, {}, vk::FrontFace::eCounterClockwise, false, 1.0f);
       }},
      {"depth bias", [](PipelineBuilder& b) { b.setDepthBias(true, 0.01f, 0.0f, 1.5f); }},
      {"depth test", [](PipelineBuilder& b) { b.setDepthStencil(true, true, vk::CompareOp::eLess); }},
      {"blending",
       [](PipelineBuilder& b) {
         b.setColorBlend(true, vk::ColorComponentFlagBits::eR, vk::BlendFactor::eOne, vk::BlendFactor::eOne,
                         vk::BlendOp::eAdd);
       }},
      {"alpha blending",
       [](PipelineBuilder& b) {
         b.setAlphaColorBlend(vk::BlendFactor::eZero, vk::BlendFactor::eOne, vk::BlendOp::eAdd);
       }},
      {"topology", [](PipelineBuilder& b) { b.setInputAssembly(vk::PrimitiveTopology::eTriangleStrip, false); }},
      {"vertex binding", [](PipelineBuilder& b) { b.addVertexInputBinding(0, 12, vk::VertexInputRate::eVertex); }},
      {"vertex attribute",
       [](PipelineBuilder& b) {
         b.addVertexInputBinding(0, 12, vk::VertexInputRate::eVertex)
             .addVertexInputAttribute(0, 0, vk::Format::eR32G32B32Sfloat, 0);
       }},
      {"push constants", [](PipelineBuilder& b) { b.addPushConstantRange(16, 64, kFragmentStage); }},
      {"set layout", [](PipelineBuilder& b) { b.addDescriptorSetLayout("layout:share:b"); }},
      {"dynamic state", [](PipelineBuilder& b) { b.setDynamicState({vk::DynamicState::eFrontFace}); }},
      {"specialization", [](PipelineBuilder& b) { b.setSpecialization(kFragmentStage, {3}); }},
      {"colour formats",
       [](PipelineBuilder& b) { b.setRenderingInfo({vk::Format::eR8G8B8A8Unorm}, vk::Format::eD32Sfloat); }},
      {"depth format", [](PipelineBuilder& b) { b.setRenderingInfo({}, vk::Format::eUndefined); }},
      {"fragment module",
       [](PipelineBuilder& b) {
         b.state.shaderStages.pop_back();
         b.state.shaderSerials.pop_back();
         b.addShader("share/other.frag", kFragmentStage);
       }},
  };
  std::set<VkPipeline> seen{shared};
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    PipelineBuilder builder = base(std::string("pipeline:share:") + what);
    change(builder);
    builder.build();
    const vk::Pipeline made = pipelines.get(std::string("pipeline:share:") + what).pipeline;
    EXPECT_TRUE(seen.insert(made).second);
  }
  EXPECT_EQ(pipelines.compiledCount(), changes.size() + 1);

  // The same names stored again: a module or layout of the same source is still another one.
  ASSERT_TRUE(shaders.addGLSLShader("share/frag.glsl", kSolidFragment, kFragmentStage));
  base("pipeline:share:module again").build();
  EXPECT_NE(pipelines.get("pipeline:share:module again").pipeline, shared);
  d.layout("layout:share:a", {{0, vk::DescriptorType::eUniformBuffer, 1, kFragmentStage}});
  base("pipeline:share:layout again").build();
  EXPECT_NE(pipelines.get("pipeline:share:layout again").pipeline, shared);
  EXPECT_NE(pipelines.get("pipeline:share:layout again").pipeline,
            pipelines.get("pipeline:share:module again").pipeline);

  // A shared pipeline lives while any of its names holds it.
  const size_t before = pipelines.compiledCount();
  base("pipeline:share:0").setDepthBias(true, 0.02f, 0.0f, 1.0f).build();
  EXPECT_EQ(pipelines.compiledCount(), before + 1);
  EXPECT_EQ(pipelines.get("pipeline:share:1").pipeline, shared);
  base("pipeline:share:1").setDepthBias(true, 0.02f, 0.0f, 1.0f).build();
  EXPECT_EQ(pipelines.compiledCount(), before);
  EXPECT_EQ(pipelines.get("pipeline:share:1").pipeline, pipelines.get("pipeline:share:0").pipeline);
}

TEST_F(ResourcesTest, DepthOnlyPipelineHasNoColourAttachments) {
  ASSERT_TRUE(r().shaderManager->addGLSLShader("full/vert.glsl", kFullscreenVertex, kVertexStage));
  r().pipelineManager->construct("pipeline:depth")
      .addShader("full/vert.glsl", kVertexStage)
      .setRenderingInfo({}, vk::Format::eD32Sfloat)
      .setInputAssembly(vk::PrimitiveTopology::eTriangleList, false)
      .setRasterizer(vk::PolygonMode::eFill, vk::CullModeFlagBits::eNone, vk::FrontFace::eClockwise, false, 1.0f)
      .setMultisampling(vk::SampleCountFlagBits::e1, false, 1.0f)
      .setDepthStencil(true, true, vk::CompareOp::eLessOrEqual)
      .setDepthBias(true, 1.0f, 0.0f, 2.0f)
      .setDynamicState({vk::DynamicState::eViewport, vk::DynamicState::eScissor, vk::DynamicState::eDepthBias})
      .build();
  EXPECT_TRUE(r().pipelineManager->has("pipeline:depth"));
}

TEST_F(ResourcesTest, DescriptorSetIdsFollowAllocationOrderAcrossCalls) {
  DescriptorManager& d = *r().descriptorManager;
  d.pool("pool:small", 4, {{vk::DescriptorType::eCombinedImageSampler, 4}});
  const auto three = d.allocate("pool:small", std::vector<std::string>{"layout:shadow_map", "layout:shadow_map",
                                                                        "layout:shadow_map"});
  ASSERT_EQ(three.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(three[i].id, i);
    EXPECT_EQ(three[i].manager, &d);
  }
  EXPECT_EQ(d.allocate("pool:small", "layout:shadow_map").id, 3u);
  EXPECT_EQ(d.getSet(3).layoutName, "layout:shadow_map");
  EXPECT_TRUE(d.allocate("pool:small", std::vector<std::string>{}).empty());

  // Unknown names throw before anything is allocated.
  EXPECT_THROW(d.allocate("pool:small", "layout:missing"), std::out_of_range);
  EXPECT_THROW(d.allocate("pool:missing", "layout:shadow_map"), std::out_of_range);
  EXPECT_FALSE(d.hasLayout("layout:missing"));
  EXPECT_EQ(d.setCount(), 4u);
  d.pool("pool:more", 1, {{vk::DescriptorType::eCombinedImageSampler, 1}});
  EXPECT_EQ(d.allocate("pool:more", "layout:shadow_map").id, 4u);
  EXPECT_THROW(d.getSet(5), std::out_of_range);
  EXPECT_THROW(d.write(5, std::vector<vk::DescriptorBufferInfo>{}, 0, vk::DescriptorType::eUniformBuffer),
               std::out_of_range);
}

// A pool gives no more sets than its maxSets and no more descriptors of a type than its pool
// sizes hold, whatever the driver would hand out (lavapipe hands out more): the call is
// refused whole with the error of a strict driver, and nothing is taken.
TEST_F(ResourcesTest, APoolRefusesWhatItsCountsDoNotHold) {
  DescriptorManager& d = *r().descriptorManager;
  const auto image = vk::DescriptorType::eCombinedImageSampler;
  d.layout("layout:two_images", {{0, image, 1, kFragmentStage}, {1, image, 1, kFragmentStage}});
  d.layout("layout:none", {});
  struct Case {
    const char* what;
    uint32_t maxSets;
    std::vector<vk::DescriptorPoolSize> sizes;
    std::vector<std::string> layouts;
    bool refused;
  };
  const std::vector<std::string> threeImages(3, "layout:shadow_map");
  const Case cases[] = {
      {"as many sets and descriptors as it holds", 3, {{image, 3}}, threeImages, false},
      {"one set more than its maxSets", 2, {{image, 8}}, threeImages, true},
      {"one descriptor more than it holds", 8, {{image, 2}}, threeImages, true},
      {"a layout of two bindings counts two", 2, {{image, 3}}, {"layout:two_images", "layout:shadow_map"}, false},
      {"a layout of two bindings, one short", 2, {{image, 2}}, {"layout:two_images", "layout:shadow_map"}, true},
      {"a type it does not hold", 8, {{vk::DescriptorType::eUniformBuffer, 8}}, {"layout:shadow_map"}, true},
      {"a type named twice holds both counts", 8, {{image, 1}, {image, 2}}, threeImages, false},
      {"a set without bindings takes a set only", 1, {{image, 1}}, {"layout:none"}, false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "pool:case" + std::to_string(index++);
    d.pool(name, c.maxSets, c.sizes);
    const size_t setsBefore = d.setCount();
    if (c.refused) {
      EXPECT_THROW(d.allocate(name, c.layouts), vk::OutOfPoolMemoryError);
      EXPECT_EQ(d.setCount(), setsBefore);
      EXPECT_EQ(d.pools.at(name).sets, 0u);
      EXPECT_TRUE(d.pools.at(name).given.empty());
    } else {
      EXPECT_EQ(d.allocate(name, c.layouts).size(), c.layouts.size());
      EXPECT_EQ(d.pools.at(name).sets, c.layouts.size());
    }
  }
  // The message names the pool and what it ran out of.
  EXPECT_THAT(messageOf([&] { d.allocate("pool:case1", threeImages); }),
              testing::HasSubstr("Descriptor pool \"pool:case1\" is out of sets: 0 of 2 given, 3 more asked"));
}

// A freed set gives its set and descriptors back to its pool at once; its id stays taken and
// names no set any more, and a pool with no set out may be made again.
TEST_F(ResourcesTest, AFreedSetGoesBackToItsPool) {
  DescriptorManager& d = *r().descriptorManager;
  d.pool("pool:two", 2, {{vk::DescriptorType::eCombinedImageSampler, 2}});
  const DescriptorSetHandle a = d.allocate("pool:two", "layout:shadow_map");
  const DescriptorSetHandle b = d.allocate("pool:two", "layout:shadow_map");
  b.writeImage(r().shadowMap.imageId, "sampler:shadow_map", 0);
  EXPECT_THROW(d.allocate("pool:two", "layout:shadow_map"), vk::OutOfPoolMemoryError);
  EXPECT_EQ(d.pools.at("pool:two").peakSets, 2u);

  d.free(a.id);
  EXPECT_EQ(d.pools.at("pool:two").sets, 1u);
  EXPECT_EQ(d.pools.at("pool:two").given.at(0).descriptorCount, 1u);
  EXPECT_THROW(d.getSet(a.id), std::out_of_range);
  EXPECT_THROW(a.writeImage(r().shadowMap.imageId, "sampler:shadow_map", 0), std::out_of_range);
  d.free(a.id);         // already freed: nothing
  d.free(b.id + 1000);  // never issued: nothing
  EXPECT_EQ(d.pools.at("pool:two").sets, 1u);
  const DescriptorSetHandle c = d.allocate("pool:two", "layout:shadow_map");
  EXPECT_EQ(c.id, b.id + 1) << "ids are not reused";
  EXPECT_EQ(d.getSet(b.id).contents.size(), 1u) << "the other set is untouched";
  EXPECT_EQ(d.pools.at("pool:two").peakSets, 2u);

  EXPECT_THROW(d.pool("pool:two", 4, {{vk::DescriptorType::eCombinedImageSampler, 4}}), std::logic_error);
  d.free(b.id);
  d.free(c.id);
  d.pool("pool:two", 4, {{vk::DescriptorType::eCombinedImageSampler, 4}});
  EXPECT_EQ(d.allocate("pool:two", std::vector<std::string>(4, "layout:shadow_map")).size(), 4u);
}

// A set remembers what each of its bindings was last written with: buffer ranges by buffer,
// images by id, raw descriptor infos as nothing to follow.
TEST_F(ResourcesTest, SetsRememberWhatTheirBindingsWereWrittenWith) {
  DescriptorManager& d = *r().descriptorManager;
  d.layout(
      "layout:pair",
      {vk::DescriptorSetLayoutBinding(0, vk::DescriptorType::eUniformBuffer, 1, vk::ShaderStageFlagBits::eVertex),
       vk::DescriptorSetLayoutBinding(1, vk::DescriptorType::eUniformBuffer, 1, vk::ShaderStageFlagBits::eVertex)});
  d.pool("pool:pair", 2, {{vk::DescriptorType::eUniformBuffer, 2}, {vk::DescriptorType::eCombinedImageSampler, 1}});
  const DescriptorSetHandle pair = d.allocate("pool:pair", "layout:pair");
  const DescriptorSetHandle image = d.allocate("pool:pair", "layout:shadow_map");
  // Uniform ranges start at multiples of the device's alignment (lavapipe's is 16; at most 256).
  const auto align = static_cast<uint32_t>(r().physicalDevice.getProperties().limits.minUniformBufferOffsetAlignment);
  BufferHandle buffer = buffers().allocate(4 * align + 64, kUniform, false);
  using Kind = SetBindingContent::Kind;
  auto contentOf = [&](const DescriptorSetHandle& set, uint32_t binding) {
    for (const SetBindingContent& content : d.getSet(set.id).contents) {
      if (content.binding == binding) return content;
    }
    return SetBindingContent{binding, Kind::Opaque, 0xDEAD, 0, 0};
  };
  EXPECT_TRUE(d.getSet(pair.id).contents.empty());

  pair.write({buffer.access(1, 64, 0), buffer.access(2, 16, 2 * align)}, 0);
  SetBindingContent first = contentOf(pair, 0), second = contentOf(pair, 1);
  EXPECT_EQ(std::make_tuple(first.kind, first.id, first.offset, first.size),
            std::make_tuple(Kind::Buffer, buffer.id, 0u, 64u));
  EXPECT_EQ(std::make_tuple(second.kind, second.id, second.offset, second.size),
            std::make_tuple(Kind::Buffer, buffer.id, 2 * align, 32u));
  pair.write(buffer.access(1, 16, align), 1);
  second = contentOf(pair, 1);
  EXPECT_EQ(std::make_tuple(second.offset, second.size), std::make_tuple(align, 16u)) << "the last write holds";
  EXPECT_EQ(d.getSet(pair.id).contents.size(), 2u);
  d.write(pair.id, std::vector<vk::DescriptorBufferInfo>{{*buffers().getBuffer(buffer.id).buffer, 0, 16}}, 0,
          vk::DescriptorType::eUniformBuffer);
  EXPECT_EQ(contentOf(pair, 0).kind, Kind::Opaque) << "raw infos name no buffer of the manager";
  EXPECT_EQ(contentOf(pair, 0).id, 0u);

  image.writeImage(r().shadowMap.imageId, "sampler:shadow_map", 0);
  EXPECT_EQ(std::make_pair(contentOf(image, 0).kind, contentOf(image, 0).id),
            std::make_pair(Kind::Image, r().shadowMap.imageId));
}

TEST_F(ResourcesTest, ImagesViewsAndSamplers) {
  ImageManager& images = *r().imageManager;
  const uint32_t next = images.nextImageId;
  const ImageHandle cube = images.createImage(8, 8, vk::Format::eR8G8B8A8Unorm, vk::ImageTiling::eOptimal,
                                              vk::ImageUsageFlagBits::eSampled, 0, 1, 6);
  const ImageHandle flat = images.createImage(8, 8, vk::Format::eR8G8B8A8Unorm, vk::ImageTiling::eOptimal,
                                              vk::ImageUsageFlagBits::eSampled, 0, 1, 1);
  EXPECT_EQ(cube.id, next);
  EXPECT_EQ(flat.id, next + 1);
  ImageView cubeView;
  cubeView.format = vk::Format::eR8G8B8A8Unorm;
  cubeView.subresourceRange = vk::ImageSubresourceRange(vk::ImageAspectFlagBits::eColor, 0, 1, 0, 6);
  EXPECT_EQ(images.createImageView(cube.id, std::move(cubeView)).viewIndex, 0u);
  for (uint32_t i = 0; i < 2; ++i) {
    ImageView view;
    view.format = vk::Format::eR8G8B8A8Unorm;
    view.subresourceRange = vk::ImageSubresourceRange(vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1);
    const ImageViewHandle handle = images.createImageView(flat.id, std::move(view));
    EXPECT_EQ(handle.viewIndex, i);
    EXPECT_EQ(handle.imageId, flat.id);
  }
  EXPECT_EQ(images.getImage(flat.id).views.size(), 2u);
  EXPECT_THROW(images.getImage(9999), std::out_of_range);
  EXPECT_THROW(images.createImageView(9999, ImageView{}), std::out_of_range);

  // A destroyed image is gone with its views, its id stays unused, and destroying it (or an
  // id never handed out) again changes nothing.
  images.destroyImage(flat.id);
  EXPECT_THROW(images.getImage(flat.id), std::out_of_range);
  EXPECT_THROW(images.getImageView(flat.id, 0), std::out_of_range);
  images.destroyImage(flat.id);
  images.destroyImage(9999);
  EXPECT_EQ(images.getImage(cube.id).views.size(), 1u);
  const ImageHandle later = images.createImage(8, 8, vk::Format::eR8G8B8A8Unorm, vk::ImageTiling::eOptimal,
                                               vk::ImageUsageFlagBits::eSampled, 0, 1, 1);
  EXPECT_EQ(later.id, next + 2);

  Sampler nearest;
  nearest.magFilter = vk::Filter::eNearest;
  images.createSampler("sampler:test", std::move(nearest));
  const vk::Sampler first = *images.getSampler("sampler:test").sampler;
  Sampler linear;
  linear.addressModeU = vk::SamplerAddressMode::eMirroredRepeat;
  const SamplerHandle handle = images.createSampler("sampler:test", std::move(linear));
  EXPECT_EQ(handle.name, "sampler:test");
  EXPECT_NE(*images.getSampler("sampler:test").sampler, first);
  EXPECT_EQ(images.getSampler("sampler:test").magFilter, vk::Filter::eLinear);
  EXPECT_EQ(images.getSampler("sampler:test").addressModeU, vk::SamplerAddressMode::eMirroredRepeat);
  EXPECT_EQ(images.getSampler("sampler:shadow_map").borderColor, vk::BorderColor::eFloatOpaqueWhite);
  // The shadow map is read texel by texel: only the texture samplers filter anisotropically.
  EXPECT_FALSE(images.getSampler("sampler:shadow_map").anisotropic);
  EXPECT_TRUE(images.getSampler("sampler:test").anisotropic);
}

}  // namespace

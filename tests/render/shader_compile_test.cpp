// Run-time GLSL compilation through glslang, without a device: the four supported stages,
// the refused ones, and the failure reports.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/render/ShaderManager.h"

using testing::HasSubstr;
using St = vk::ShaderStageFlagBits;

namespace {

// Feeds small GLSL sources to glslToSpirv and checks both things a caller sees: the returned
// SPIR-V words and the text printed to stdout. Every compile goes through one helper that captures
// that text, so success means words and silence, while a refused stage or a failed compile means
// an empty vector and a printed reason. The sources are only compiled, and nothing is drawn with
// them.
constexpr uint32_t kSpirvMagic = 0x07230203;

// The capture is started and read back within the one call because gtest allows a single stdout
// capturer at a time. The old content of out is replaced.
std::vector<uint32_t> compileQuietly(const std::string& source, St stage, std::string& out) {
  testing::internal::CaptureStdout();
  std::vector<uint32_t> words = glslToSpirv(source, stage);
  out = testing::internal::GetCapturedStdout();
  return words;
}

// Four outer and two inner levels are what a quad patch uses, which fits the quads domain of the
// evaluation shader below.
const char* kTessControl = R"(#version 450
layout(vertices = 4) out;
void main() {
  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
  gl_TessLevelOuter[0] = 1.0; gl_TessLevelOuter[1] = 1.0; gl_TessLevelOuter[2] = 1.0; gl_TessLevelOuter[3] = 1.0;
  gl_TessLevelInner[0] = 1.0; gl_TessLevelInner[1] = 1.0;
}
)";

const char* kTessEvaluation = R"(#version 450
layout(quads, equal_spacing, ccw) in;
void main() { gl_Position = mix(gl_in[0].gl_Position, gl_in[2].gl_Position, gl_TessCoord.x); }
)";

const char* kVertex = R"(#version 450
layout(location = 0) in vec3 position;
void main() { gl_Position = vec4(position, 1.0); }
)";

const char* kFragment = R"(#version 450
layout(location = 0) out vec4 color;
void main() { color = vec4(1.0); }
)";

}  // namespace

TEST(GlslToSpirv, FirstCallInitialisesEvenWhenTheStageIsRefused) {
  // Runs first in this program (the tests of one file run in order).
  EXPECT_FALSE(glslangInitialized());
  std::string out;
  // The source is a valid vertex shader, so the empty result comes from the stage alone.
  EXPECT_TRUE(compileQuietly(kVertex, St::eCompute, out).empty());
  EXPECT_TRUE(glslangInitialized());
  EXPECT_EQ(out, "Unsupported shader stage\n");
}

TEST(GlslToSpirv, EachSupportedStageCompiles) {
  const std::pair<const char*, St> sources[] = {{kVertex, St::eVertex},
                                                {kTessControl, St::eTessellationControl},
                                                {kTessEvaluation, St::eTessellationEvaluation},
                                                {kFragment, St::eFragment}};
  for (auto [source, stage] : sources) {
    std::string out;
    const std::vector<uint32_t> words = compileQuietly(source, stage, out);
    // An assertion rather than an expectation, since the next line reads words[0] and must not do
    // so on an empty vector.
    ASSERT_FALSE(words.empty()) << vk::to_string(stage) << out;
    EXPECT_EQ(words[0], kSpirvMagic);
    EXPECT_EQ(out, "");
  }
}

TEST(GlslToSpirv, GeometryComputeAndCombinedStagesAreRefused) {
  // eAllGraphics is a mask of several stage bits, so it equals none of the single supported
  // stages.
  for (vk::ShaderStageFlagBits stage : {St::eGeometry, St::eCompute, St::eAllGraphics}) {
    std::string out;
    EXPECT_TRUE(compileQuietly(kVertex, stage, out).empty());
    EXPECT_EQ(out, "Unsupported shader stage\n");
  }
}

TEST(GlslToSpirv, FailuresPrintBothLogsAndYieldNothing) {
  struct Case {
    const char* source;
    St stage;
    const char* reason;  // a part of glslang's log
  };
  // Each source has one fault: a missing semicolon, an include directive, no version line, or no
  // main.
  const Case cases[] = {
      {"#version 450\nvoid main() { gl_Position = vec4(1.0) }\n", St::eVertex, "syntax error"},
      {"#version 450\n#include \"common.glsl\"\nvoid main() {}\n", St::eFragment, "include"},
      // Without #version the default 100 (ES) applies, which Vulkan does not accept.
      {"void main() { gl_Position = vec4(1.0); }\n", St::eVertex, "version"},
      {"#version 450\nvoid notMain() {}\n", St::eFragment, "Missing entry point"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_TRUE(compileQuietly(c.source, c.stage, out).empty()) << c.source;
    // Either prefix will do, because a syntax error stops the parse while a missing main only
    // shows at the link.
    EXPECT_THAT(out, testing::AnyOf(HasSubstr("shader parsing failed: "), HasSubstr("shader linking failed: ")));
    EXPECT_THAT(out, HasSubstr("shader info debug log: "));
    EXPECT_THAT(out, HasSubstr(c.reason)) << out;
  }
}

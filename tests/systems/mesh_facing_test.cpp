// Which faces the mesh system draws which way round: the decisions of MeshFacing.h as a table.
#include "engine/systems/mesh/MeshFacing.h"

#include <gtest/gtest.h>

namespace {

// Turns a facing into a word, so a failed comparison and the trace of a table row read as text.
// The "?" answers for a value outside the three cases.
const char* nameOf(Facing f) {
  switch (f) {
    case Facing::Front: return "front";
    case Facing::Mirrored: return "mirrored";
    case Facing::PerFragment: return "per fragment";
  }
  return "?";
}

TEST(MeshFacing, ASkinnedDrawTurnsRoundOnlyWhenEveryMatrixThatPlacesItMirrors) {
  struct Case {
    const char* what;
    // With 0 of 3 or 3 of 3 joints mirrored the joints agree on one facing; 1 of 3 leaves the
    // choice to each fragment. A set unweighted flag brings the model matrix in beside the joints,
    // so 3 of 3 with an unmirrored model matrix is mixed too.
    uint32_t mirroredJoints, joints;
    bool modelMirrors, unweighted;
    Facing expected;
  };
  const Case cases[] = {
      {"no joint mirrors", 0, 3, false, false, Facing::Front},
      {"every joint mirrors", 3, 3, false, false, Facing::Mirrored},
      {"one limb mirrors", 1, 3, false, false, Facing::PerFragment},
      {"a mirrored model matrix that no vertex follows", 0, 3, true, false, Facing::Front},
      {"every joint and the model matrix mirror", 3, 3, true, true, Facing::Mirrored},
      {"every joint mirrors, unweighted vertices follow an unmirrored model matrix", 3, 3, false, true,
       Facing::PerFragment},
      {"unweighted vertices follow a mirrored model matrix", 0, 3, true, true, Facing::PerFragment},
      {"a skin without joints: the model matrix alone", 0, 0, true, true, Facing::Mirrored},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(nameOf(skinnedFacing(c.mirroredJoints, c.joints, c.modelMirrors, c.unweighted)), nameOf(c.expected))
        << c.what;
  }
  EXPECT_EQ(staticFacing(true), Facing::Mirrored);
  EXPECT_EQ(staticFacing(false), Facing::Front);
}

TEST(MeshFacing, DoubleSidedMaterialsDrawBothFacesAndDrawsThatMirrorInPartCullPerFragment) {
  struct Case {
    Facing facing;
    bool doubleSided;
    // Expected results. Single-sided draws cull back faces for Front and Mirrored alike.
    // PerFragment has no one side to cull, so cullBack is false there even when single-sided; a
    // double-sided material turns the normals of back faces as well.
    bool cullBack, turnBackNormals, perFragment;
    ShadowFaces shadow;
  };
  const Case cases[] = {
      {Facing::Front, false, true, false, false, ShadowFaces::Culled},
      {Facing::Mirrored, false, true, false, false, ShadowFaces::Culled},
      {Facing::Front, true, false, true, false, ShadowFaces::Both},
      {Facing::Mirrored, true, false, true, false, ShadowFaces::Both},
      {Facing::PerFragment, false, false, false, true, ShadowFaces::PerFragment},
      {Facing::PerFragment, true, false, true, true, ShadowFaces::Both},
  };
  for (const Case& c : cases) {
    const FaceCulling f = faceCulling(c.facing, c.doubleSided);
    SCOPED_TRACE(std::string(nameOf(c.facing)) + (c.doubleSided ? ", double-sided" : ""));
    EXPECT_EQ(f.cullBack, c.cullBack);
    EXPECT_EQ(f.turnBackNormals, c.turnBackNormals);
    EXPECT_EQ(f.perFragment, c.perFragment);
    // Compared as plain integers, so a mismatch prints two numbers.
    EXPECT_EQ(static_cast<int>(f.shadow), static_cast<int>(c.shadow));
  }
}

}  // namespace

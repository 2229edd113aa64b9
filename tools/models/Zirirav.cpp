// The player's robot "Zirirav": a rigid-limbed biped with a skin and a looping walk cycle.
//
// Frames. The mesh is modelled in the bind space: +Y up, the robot faces +Z, its left side is
// +X, its feet at y = -3.8 and its head near y = +3.8, centred on the origin. The game scales
// the robot by 0.5 and centres it on a capsule of radius 1 and total height 3.8, which this
// fills. The player controller writes the player's whole transform into the node "root" and
// sets the rotation of "torso" from the aim each frame:
//   root  = lookAt(facing) * qA * qB          with qA = (0, -0.7071, 0, 0.7071),
//                                                  qB = (-0.5, -0.5, -0.5, 0.5)  (x, y, z, w)
//   torso = inverse(root) * qC * lookAt(aim)  with qC = (0, 0.7071, 0, 0.7071)
// where facing is the opposite of the walking direction. So the bind pose gives "root" the
// rotation qA * qB (which makes root space Z-up with +Y forward) and "torso" the local rotation
// inverse(qB); with those, the robot faces its walking direction and its upper body the aim.
// Nodes between "root" and "torso" ("hips") keep the identity rotation, as the torso formula
// assumes. The walk cycle animates the hips' height and the limbs' rotations, never "root" or
// "torso", which the controller owns.
#include "tools/models/Models.h"

#include <cmath>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/quaternion.hpp>

namespace {

constexpr float kPi = 3.14159265358979f;

enum Joint {
  kRoot,
  kHips,
  kTorso,
  kHead,
  kUpperArmL,
  kForearmL,
  kUpperArmR,
  kForearmR,
  kThighL,
  kShinL,
  kFootL,
  kThighR,
  kShinR,
  kFootR,
  kJointCount
};

struct JointDef {
  const char* name;
  int parent;
  glm::vec3 position;  // bind-space position of the joint
};

const JointDef kJoints[kJointCount] = {
    {"root", -1, {0.0f, 0.0f, 0.0f}},
    {"hips", kRoot, {0.0f, -0.35f, 0.0f}},
    {"torso", kHips, {0.0f, -0.05f, 0.0f}},
    {"head", kTorso, {0.0f, 2.35f, 0.0f}},
    {"upper_arm.L", kTorso, {1.6f, 1.95f, 0.0f}},
    {"forearm.L", kUpperArmL, {1.6f, 0.75f, 0.0f}},
    {"upper_arm.R", kTorso, {-1.6f, 1.95f, 0.0f}},
    {"forearm.R", kUpperArmR, {-1.6f, 0.75f, 0.0f}},
    {"thigh.L", kHips, {0.65f, -0.55f, 0.0f}},
    {"shin.L", kThighL, {0.65f, -1.95f, 0.0f}},
    {"foot.L", kShinL, {0.65f, -3.3f, 0.0f}},
    {"thigh.R", kHips, {-0.65f, -0.55f, 0.0f}},
    {"shin.R", kThighR, {-0.65f, -1.95f, 0.0f}},
    {"foot.R", kShinR, {-0.65f, -3.3f, 0.0f}},
};

enum Mat { kBody, kDark, kAccent, kVisor };

const glm::quat kQA(0.70710677f, 0.0f, -0.70710677f, 0.0f);  // glm order: w, x, y, z
const glm::quat kQB(0.5f, -0.5f, -0.5f, -0.5f);

struct Skeleton {
  glm::quat localRotation[kJointCount];
  glm::vec3 localTranslation[kJointCount];
  glm::quat globalRotation[kJointCount];
  glm::mat4 global[kJointCount];
};

Skeleton bindSkeleton() {
  Skeleton s;
  for (int j = 0; j < kJointCount; ++j) {
    glm::quat local(1.0f, 0.0f, 0.0f, 0.0f);
    if (j == kRoot) local = kQA * kQB;
    if (j == kTorso) local = glm::conjugate(kQB);
    int p = kJoints[j].parent;
    glm::quat parentRotation = p < 0 ? glm::quat(1.0f, 0.0f, 0.0f, 0.0f) : s.globalRotation[p];
    glm::vec3 parentPosition = p < 0 ? glm::vec3(0.0f) : kJoints[p].position;
    s.localRotation[j] = glm::normalize(local);
    s.localTranslation[j] = glm::conjugate(parentRotation) * (kJoints[j].position - parentPosition);
    s.globalRotation[j] = glm::normalize(parentRotation * s.localRotation[j]);
    glm::mat4 localMatrix = glm::translate(glm::mat4(1.0f), s.localTranslation[j]) * glm::mat4_cast(s.localRotation[j]);
    s.global[j] = p < 0 ? localMatrix : s.global[p] * localMatrix;
  }
  return s;
}

MeshBuilder robot() {
  MeshBuilder b;
  // Legs and feet.
  for (float side : {1.0f, -1.0f}) {
    bool left = side > 0.0f;
    float x = 0.65f * side;
    b.joint(left ? kThighL : kThighR);
    b.material(kDark).sphere({x, -0.55f, 0.0f}, 0.40f, 14, 7);
    b.material(kBody).box({x, -1.2f, 0.0f}, {0.70f, 1.25f, 0.82f});
    b.material(kAccent).box({x + side * 0.36f, -1.15f, 0.0f}, {0.04f, 0.7f, 0.5f});
    b.joint(left ? kShinL : kShinR);
    b.material(kDark).sphere({x, -1.95f, 0.0f}, 0.36f, 14, 7);
    b.push(translate({x, 0.0f, 0.0f}));
    b.material(kBody).lathe({{0.0f, -3.25f}, {0.30f, -3.25f}, {0.40f, -2.1f}, {0.0f, -2.1f}}, 12);
    b.pop();
    b.material(kAccent).box({x, -2.05f, 0.36f}, {0.46f, 0.44f, 0.14f});
    b.joint(left ? kFootL : kFootR);
    b.material(kDark).sphere({x, -3.3f, 0.0f}, 0.26f, 12, 6);
    b.material(kDark).box({x, -3.6f, 0.22f}, {0.80f, 0.40f, 1.35f});
    b.material(kAccent).box({x, -3.45f, 0.86f}, {0.62f, 0.16f, 0.10f});
  }
  // Pelvis.
  b.joint(kHips);
  b.material(kDark).box({0.0f, -0.40f, 0.0f}, {1.9f, 0.55f, 1.15f});
  b.material(kAccent).box({0.0f, -0.40f, 0.585f}, {0.5f, 0.3f, 0.04f});
  // Torso: chest, chest plate with a glowing core, back pack with thrusters, shoulder pads.
  b.joint(kTorso);
  b.material(kDark).cylinder(0.72f, 0.80f, -0.12f, 0.30f, 16);
  b.material(kBody).box({0.0f, 1.2f, 0.0f}, {2.5f, 1.9f, 1.5f});
  b.material(kBody).box({0.0f, 2.2f, 0.0f}, {2.1f, 0.22f, 1.3f});
  b.material(kAccent).box({0.0f, 1.45f, 0.76f}, {1.5f, 0.95f, 0.06f});
  b.push(translate({0.0f, 1.45f, 0.78f}) * rotate(kPi / 2.0f, {1, 0, 0}));
  b.material(kVisor).cylinder(0.26f, 0.26f, -0.02f, 0.08f, 16);
  b.material(kDark).torus(0.30f, 0.05f, 16, 6);
  b.pop();
  b.material(kDark).box({0.0f, 1.3f, -0.95f}, {1.6f, 1.4f, 0.45f});
  for (float side : {1.0f, -1.0f}) {
    b.push(translate({side * 0.45f, 0.55f, -1.0f}));
    b.material(kAccent).lathe({{0.0f, 0.0f}, {0.24f, 0.0f}, {0.18f, 0.30f}, {0.0f, 0.30f}}, 12);
    b.material(kVisor).cylinder(0.14f, 0.14f, -0.04f, 0.0f, 12);
    b.pop();
    b.material(kAccent).sphere({side * 1.45f, 2.0f, 0.0f}, 0.55f, 16, 8);
  }
  // Arms: upper arm, elbow, forearm ending in a blaster.
  for (float side : {1.0f, -1.0f}) {
    bool left = side > 0.0f;
    float x = 1.6f * side;
    b.joint(left ? kUpperArmL : kUpperArmR);
    b.push(translate({x, 0.0f, 0.0f}));
    b.material(kBody).lathe({{0.0f, 0.75f}, {0.26f, 0.75f}, {0.30f, 1.85f}, {0.0f, 1.85f}}, 12);
    b.pop();
    b.joint(left ? kForearmL : kForearmR);
    b.material(kDark).sphere({x, 0.75f, 0.0f}, 0.31f, 12, 6);
    b.push(translate({x, 0.0f, 0.0f}));
    b.material(kBody).lathe({{0.0f, -0.40f}, {0.36f, -0.40f}, {0.38f, 0.0f}, {0.30f, 0.62f}, {0.0f, 0.62f}}, 14);
    b.material(kDark).cylinder(0.22f, 0.20f, -0.90f, -0.40f, 12);
    b.material(kVisor).cylinder(0.14f, 0.14f, -0.94f, -0.88f, 12);
    b.pop();
    b.material(kAccent).box({x + side * 0.37f, 0.05f, 0.0f}, {0.06f, 0.5f, 0.34f});
  }
  // Head: neck, rounded helmet, visor band, ears and antenna.
  b.joint(kHead);
  b.material(kDark).cylinder(0.30f, 0.30f, 2.25f, 2.62f, 12);
  b.push(translate({0.0f, 3.08f, 0.0f}) * scale({1.0f, 0.86f, 0.92f}));
  b.material(kBody).sphere({0.0f, 0.0f, 0.0f}, 0.78f, 20, 10);
  b.pop();
  b.material(kVisor).box({0.0f, 3.14f, 0.58f}, {1.12f, 0.30f, 0.24f});
  b.material(kDark).box({0.0f, 3.14f, 0.50f}, {1.30f, 0.42f, 0.18f});
  for (float side : {1.0f, -1.0f}) {
    b.push(translate({side * 0.78f, 3.08f, 0.0f}) * rotate(kPi / 2.0f, {0, 0, 1}));
    b.material(kAccent).cylinder(0.26f, 0.22f, -0.08f, 0.08f, 14);
    b.pop();
  }
  b.push(translate({0.30f, 3.45f, -0.1f}));
  b.material(kDark).cylinder(0.04f, 0.03f, 0.0f, 0.36f, 6);
  b.material(kAccent).sphere({0.0f, 0.40f, 0.0f}, 0.07f, 8, 4);
  b.pop();
  return b;
}

// Rotation of `joint` about a bind-space axis through the joint, as a local rotation.
glm::quat swing(const Skeleton& s, int joint, float degrees, glm::vec3 worldAxis) {
  glm::vec3 axis = glm::conjugate(s.globalRotation[joint]) * worldAxis;
  return glm::normalize(s.localRotation[joint] * glm::angleAxis(glm::radians(degrees), glm::normalize(axis)));
}

AnimationDef walkCycle(const Skeleton& s, const int nodeOf[kJointCount]) {
  const float duration = 2.0f;  // played at speed 5 by the game: one double step in 0.4 s
  const int steps = 16;
  const glm::vec3 right(-1.0f, 0.0f, 0.0f);  // the robot's right side in bind space
  AnimationDef walk;
  walk.name = "Walk";
  auto channel = [&](int joint, const char* path) {
    ChannelDef c;
    c.node = nodeOf[joint];
    c.path = path;
    return c;
  };
  std::vector<ChannelDef> channels;
  ChannelDef hips = channel(kHips, "translation");
  const int rotated[] = {kThighL, kShinL, kFootL, kThighR, kShinR, kFootR,
                         kUpperArmL, kForearmL, kUpperArmR, kForearmR, kHead};
  std::vector<ChannelDef> rotations;
  for (int j : rotated) rotations.push_back(channel(j, "rotation"));
  for (int k = 0; k <= steps; ++k) {
    float t = duration * static_cast<float>(k) / steps;
    float phase = 2.0f * kPi * static_cast<float>(k % steps) / steps;
    float sn = std::sin(phase), cs = std::cos(phase);
    // Highest when the legs pass each other, lowest at heel strike.
    float bob = 0.14f * std::cos(2.0f * phase) - 0.06f;
    glm::vec3 up = glm::conjugate(s.globalRotation[kRoot]) * glm::vec3(0.0f, bob, 0.0f);
    hips.times.push_back(t);
    hips.values.push_back(glm::vec4(s.localTranslation[kHips] + up, 0.0f));
    float thighL = 32.0f * sn, thighR = -32.0f * sn;
    float kneeL = -(6.0f + 48.0f * std::max(0.0f, cs)), kneeR = -(6.0f + 48.0f * std::max(0.0f, -cs));
    float values[] = {thighL, kneeL, -(thighL + kneeL) * 0.6f, thighR, kneeR, -(thighR + kneeR) * 0.6f,
                      -26.0f * sn, 22.0f - 12.0f * sn, 26.0f * sn, 22.0f + 12.0f * sn,
                      3.0f * std::cos(2.0f * phase)};
    for (size_t i = 0; i < rotations.size(); ++i) {
      glm::quat q = swing(s, rotated[i], values[i], right);
      rotations[i].times.push_back(t);
      rotations[i].values.push_back(glm::vec4(q.x, q.y, q.z, q.w));
    }
  }
  walk.channels.push_back(hips);
  for (ChannelDef& c : rotations) walk.channels.push_back(c);
  return walk;
}

}  // namespace

GlbDocument makeZirirav() {
  GlbDocument doc;
  doc.addMaterial({"ZiriravBody", {0.88f, 0.90f, 0.93f, 1.0f}, 0.3f, 0.45f});
  doc.addMaterial({"ZiriravDark", {0.16f, 0.17f, 0.20f, 1.0f}, 0.6f, 0.5f});
  doc.addMaterial({"ZiriravAccent", {0.95f, 0.45f, 0.08f, 1.0f}, 0.2f, 0.4f});
  doc.addMaterial({"ZiriravVisor", {0.15f, 0.85f, 0.95f, 1.0f}, 0.1f, 0.15f});

  Skeleton s = bindSkeleton();
  int mesh = doc.addMesh("Zirirav", robot());

  // Node 0 carries the mesh and the skin; the joints follow as nodes 1 to 14.
  NodeDef meshNode;
  meshNode.name = "Zirirav";
  meshNode.mesh = mesh;
  meshNode.skin = 0;
  int meshNodeIndex = doc.addNode(meshNode);
  int nodeOf[kJointCount];
  for (int j = 0; j < kJointCount; ++j) nodeOf[j] = meshNodeIndex + 1 + j;
  for (int j = 0; j < kJointCount; ++j) {
    NodeDef node;
    node.name = kJoints[j].name;
    node.translation = s.localTranslation[j];
    node.rotation = s.localRotation[j];
    for (int c = 0; c < kJointCount; ++c)
      if (kJoints[c].parent == j) node.children.push_back(nodeOf[c]);
    doc.addNode(node);
  }
  SkinDef skin;
  skin.name = "ZiriravSkeleton";
  skin.skeleton = nodeOf[kRoot];
  for (int j = 0; j < kJointCount; ++j) {
    skin.joints.push_back(nodeOf[j]);
    skin.inverseBindMatrices.push_back(glm::inverse(s.global[j]));
  }
  doc.addSkin(skin);
  doc.addAnimation(walkCycle(s, nodeOf));
  doc.setSceneRoots({meshNodeIndex, nodeOf[kRoot]});
  return doc;
}

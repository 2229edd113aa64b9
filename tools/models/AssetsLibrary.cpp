// The static models of "assets.glb" and "lib.glb".
//
// Sizes are in model units; the game scales some kinds (trees and torii 1.5, rocket 3, pick-ups
// 0.6, projectiles 0.4, boss 10), so each model is drawn at its collider's size divided by that
// scale. Models that the game turns towards a target (drone eye, turret head, projectiles, boss
// face) look along -Z, the direction a look-at rotation gives.
#include "tools/models/Models.h"

#include <cmath>
#include <vector>

namespace {

constexpr float kPi = 3.14159265358979f;

// Material indices of assets.glb, in the order they are added.
enum Mat {
  kHull,
  kDarkMetal,
  kGlowRed,
  kSteel,
  kRock,
  kBark,
  kNeedles,
  kLeaves,
  kBushLeaves,
  kBerry,
  kVermillion,
  kLacquer,
  kRocketWhite,
  kRocketRed,
  kGlass,
  kBatteryGreen,
  kGold,
  kPcb,
  kHeatRed,
  kOilYellow,
  kBolt,
  kLaser,
  kHealthbar,
  kTurretShell,
  kLabel,
};

void addMaterials(GlbDocument& doc) {
  const MaterialDef mats[] = {
      {"DroneHull", {0.55f, 0.10f, 0.70f, 1.0f}, 0.4f, 0.4f},
      {"DarkMetal", {0.14f, 0.15f, 0.18f, 1.0f}, 0.7f, 0.45f},
      {"GlowRed", {1.0f, 0.12f, 0.08f, 1.0f}, 0.0f, 0.3f},
      {"Steel", {0.62f, 0.64f, 0.68f, 1.0f}, 0.8f, 0.35f},
      {"Rock", {0.46f, 0.42f, 0.39f, 1.0f}, 0.0f, 0.95f},
      {"Bark", {0.38f, 0.24f, 0.13f, 1.0f}, 0.0f, 0.9f},
      {"Needles", {0.10f, 0.42f, 0.28f, 1.0f}, 0.0f, 0.85f},
      {"Leaves", {0.42f, 0.72f, 0.22f, 1.0f}, 0.0f, 0.8f},
      {"BushLeaves", {0.16f, 0.52f, 0.22f, 1.0f}, 0.0f, 0.85f},
      {"Berry", {0.85f, 0.20f, 0.45f, 1.0f}, 0.0f, 0.5f},
      {"Vermillion", {0.86f, 0.20f, 0.07f, 1.0f}, 0.0f, 0.6f},
      {"Lacquer", {0.05f, 0.05f, 0.06f, 1.0f}, 0.1f, 0.5f},
      {"RocketWhite", {0.92f, 0.93f, 0.95f, 1.0f}, 0.2f, 0.35f},
      {"RocketRed", {0.80f, 0.08f, 0.10f, 1.0f}, 0.2f, 0.4f},
      {"Glass", {0.25f, 0.75f, 0.95f, 1.0f}, 0.1f, 0.1f},
      {"BatteryGreen", {0.15f, 0.80f, 0.30f, 1.0f}, 0.1f, 0.4f},
      {"Gold", {0.95f, 0.75f, 0.25f, 1.0f}, 0.9f, 0.3f},
      {"Circuit", {0.05f, 0.35f, 0.16f, 1.0f}, 0.0f, 0.6f},
      {"HeatRed", {0.85f, 0.10f, 0.12f, 1.0f}, 0.6f, 0.35f},
      {"OilYellow", {0.98f, 0.72f, 0.10f, 1.0f}, 0.3f, 0.4f},
      {"Bolt", {1.0f, 0.85f, 0.30f, 1.0f}, 0.0f, 0.3f},
      {"Laser", {1.0f, 0.15f, 0.10f, 1.0f}, 0.0f, 0.3f},
      {"Healthbar", {0.10f, 0.85f, 0.15f, 1.0f}, 0.0f, 0.8f},
      {"TurretShell", {0.75f, 0.20f, 0.75f, 1.0f}, 0.5f, 0.5f},
      {"Label", {0.85f, 0.86f, 0.88f, 1.0f}, 0.0f, 0.6f},
  };
  for (const MaterialDef& m : mats) doc.addMaterial(m);
}

// Maps +Y to -Z (for solids built along Y that must look along -Z).
glm::mat4 yToMinusZ() { return rotate(-kPi / 2.0f, {1, 0, 0}); }
// Maps +Y to +Z.
glm::mat4 yToPlusZ() { return rotate(kPi / 2.0f, {1, 0, 0}); }

std::function<float(glm::vec3)> lumpy(float amount, float frequency, uint32_t seed) {
  return [=](glm::vec3 d) { return amount * fractalNoise(d * frequency, seed, 3); };
}

MeshBuilder drone() {
  MeshBuilder b;
  // Hull first: the game replaces the material of the first primitive with its own.
  b.material(kHull).lathe({{0.0f, -0.36f}, {0.30f, -0.34f}, {0.52f, -0.20f}, {0.60f, 0.0f}, {0.54f, 0.18f},
                           {0.36f, 0.34f}, {0.0f, 0.42f}},
                          16, true);
  b.material(kDarkMetal).torus(0.60f, 0.07f, 20, 6);
  for (int i = 0; i < 4; ++i) {
    float a = kPi / 4.0f + static_cast<float>(i) * kPi / 2.0f;
    b.push(rotate(a, {0, 1, 0}));
    b.material(kDarkMetal).box({0.0f, 0.05f, 0.50f}, {0.12f, 0.08f, 0.40f});
    b.push(translate({0.0f, 0.10f, 0.74f}));
    b.material(kDarkMetal).cylinder(0.07f, 0.06f, -0.06f, 0.08f, 10);
    b.material(kSteel).torus(0.24f, 0.025f, 12, 4);
    b.material(kSteel).box({0.0f, 0.08f, 0.0f}, {0.44f, 0.015f, 0.06f});
    b.material(kSteel).box({0.0f, 0.08f, 0.0f}, {0.06f, 0.015f, 0.44f});
    b.pop();
    b.pop();
  }
  // The eye looks along -Z; a ring of lights runs under the hull.
  b.material(kGlowRed).sphere({0.0f, 0.02f, -0.55f}, 0.15f, 12, 6);
  b.push(translate({0.0f, 0.02f, -0.52f}) * yToMinusZ());
  b.material(kDarkMetal).torus(0.17f, 0.035f, 12, 4);
  b.pop();
  b.material(kGlowRed).cylinder(0.20f, 0.16f, -0.42f, -0.34f, 16);
  return b;
}

MeshBuilder turret() {
  MeshBuilder b;
  b.material(kTurretShell).lathe({{0.0f, -0.30f}, {1.05f, -0.30f}, {1.05f, -0.12f}, {0.85f, 0.10f}, {0.0f, 0.10f}}, 24);
  b.material(kTurretShell).lathe({{0.0f, 0.1f}, {0.48f, 0.1f}, {0.40f, 0.55f}, {0.34f, 0.82f}, {0.0f, 0.82f}}, 16);
  for (int i = 0; i < 3; ++i) {
    b.push(rotate(static_cast<float>(i) * 2.0f * kPi / 3.0f, {0, 1, 0}));
    b.material(kDarkMetal).prism({{0.35f, 0.1f}, {0.95f, 0.1f}, {0.35f, 0.72f}}, -0.08f, 0.08f);
    b.pop();
  }
  b.push(translate({0.0f, 0.86f, 0.0f}));
  b.material(kDarkMetal).torus(0.50f, 0.08f, 24, 8);
  b.pop();
  return b;
}

MeshBuilder turretHead() {
  MeshBuilder b;
  b.material(kTurretShell).sphere({0, 0, 0}, 0.65f, 24, 12);
  b.push(yToMinusZ());  // everything below is built along +Y and ends up along -Z
  b.material(kDarkMetal).cylinder(0.16f, 0.13f, 0.45f, 1.35f, 12);
  b.push(translate({0.0f, 1.30f, 0.0f}));
  b.material(kDarkMetal).torus(0.15f, 0.05f, 12, 6);
  b.pop();
  b.material(kGlass).cylinder(0.34f, 0.30f, 0.50f, 0.68f, 16);
  b.pop();
  for (float side : {-1.0f, 1.0f}) {
    b.push(translate({side * 0.62f, 0.0f, 0.0f}) * rotate(kPi / 2.0f, {0, 0, 1}));
    b.material(kDarkMetal).cylinder(0.26f, 0.26f, -0.08f, 0.08f, 14);
    b.pop();
  }
  return b;
}

// A beam of diameter 1 from z = 0 to z = 1, open at both ends and visible from both sides: the
// turret scales it by its width and by minus its length.
MeshBuilder turretLaser() {
  MeshBuilder b;
  b.material(kLaser);
  const int n = 10;
  for (int i = 0; i < n; ++i) {
    float a0 = 2.0f * kPi * static_cast<float>(i) / n, a1 = 2.0f * kPi * static_cast<float>(i + 1) / n;
    glm::vec3 p0(0.5f * std::cos(a0), 0.5f * std::sin(a0), 0.0f), p1(0.5f * std::cos(a1), 0.5f * std::sin(a1), 0.0f);
    b.quad(p0, p1, p1 + glm::vec3(0, 0, 1), p0 + glm::vec3(0, 0, 1), true);
  }
  return b;
}

// A 2 x 2 square in the XZ plane, visible from both sides.
MeshBuilder plane() {
  MeshBuilder b;
  b.material(kHealthbar).quad({-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}, true);
  return b;
}

MeshBuilder rock() {
  MeshBuilder b;
  b.material(kRock).blob({0.0f, 0.30f, 0.0f}, {1.25f, 0.78f, 1.05f}, 2, lumpy(0.28f, 1.7f, 11));
  b.material(kRock).blob({0.95f, 0.10f, 0.55f}, {0.55f, 0.42f, 0.50f}, 1, lumpy(0.25f, 2.0f, 12));
  b.material(kRock).blob({-0.85f, 0.05f, -0.45f}, {0.35f, 0.25f, 0.38f}, 1, lumpy(0.25f, 2.0f, 13));
  return b;
}

MeshBuilder bush() {
  MeshBuilder b;
  struct Lump {
    glm::vec3 c;
    float r;
    int mat;
  };
  const Lump lumps[] = {{{0.0f, 0.55f, 0.0f}, 0.78f, kBushLeaves},   {{0.62f, 0.40f, 0.22f}, 0.55f, kLeaves},
                        {{-0.58f, 0.42f, 0.28f}, 0.56f, kBushLeaves}, {{0.10f, 0.38f, -0.62f}, 0.52f, kLeaves},
                        {{-0.22f, 0.92f, -0.12f}, 0.50f, kLeaves},     {{0.30f, 0.30f, 0.68f}, 0.42f, kBushLeaves}};
  uint32_t seed = 21;
  for (const Lump& l : lumps) b.material(l.mat).blob(l.c, glm::vec3(l.r), 1, lumpy(0.22f, 2.2f, seed++));
  const glm::vec3 berries[] = {{0.3f, 0.9f, 0.55f}, {-0.6f, 0.7f, 0.6f}, {0.8f, 0.6f, -0.1f},
                               {-0.1f, 1.3f, 0.3f}, {0.2f, 0.5f, -1.0f}, {-1.0f, 0.5f, -0.1f}};
  for (glm::vec3 p : berries) b.material(kBerry).sphere(p, 0.09f, 6, 4);
  return b;
}

// Pine: fits the cylinder of radius 2 from y 0.67 to 7.33 (collider / scale 1.5).
MeshBuilder tree1() {
  MeshBuilder b;
  b.material(kBark).lathe({{0.0f, -0.3f}, {0.36f, -0.3f}, {0.26f, 2.2f}, {0.0f, 2.2f}}, 8);
  struct Layer {
    float y, radius, height;
  };
  const Layer layers[] = {{1.2f, 2.0f, 2.8f}, {2.8f, 1.65f, 2.6f}, {4.3f, 1.2f, 2.4f}, {5.6f, 0.65f, 1.6f}};
  float angle = 0.0f;
  for (const Layer& l : layers) {
    b.material(kNeedles).lathe({{0.0f, l.y + 0.35f}, {l.radius, l.y}, {0.0f, l.y + l.height}}, 9, false, angle);
    angle += 0.35f;
  }
  return b;
}

// Broadleaf: trunk inside the cylinder of radius 0.67, crown inside the sphere of radius 2.33
// around y = 5 (colliders / scale 1.5).
MeshBuilder tree2() {
  MeshBuilder b;
  b.material(kBark).lathe({{0.0f, -0.5f}, {0.42f, -0.5f}, {0.30f, 2.5f}, {0.24f, 4.6f}, {0.0f, 4.6f}}, 9);
  for (int i = 0; i < 3; ++i) {
    b.push(rotate(static_cast<float>(i) * 2.1f, {0, 1, 0}) * translate({0.0f, 3.0f, 0.0f}) *
           rotate(0.7f, {0, 0, 1}));
    b.material(kBark).cylinder(0.13f, 0.08f, 0.0f, 1.5f, 6);
    b.pop();
  }
  b.material(kLeaves).blob({0.0f, 5.1f, 0.0f}, {1.85f, 1.6f, 1.85f}, 2, lumpy(0.12f, 1.8f, 31));
  const glm::vec4 puffs[] = {{1.15f, 4.6f, 0.4f, 0.95f}, {-1.05f, 4.7f, -0.5f, 0.95f}, {0.2f, 4.4f, -1.15f, 0.85f},
                             {-0.3f, 6.0f, 0.6f, 0.9f}, {-0.4f, 4.5f, 1.1f, 0.8f}};
  uint32_t seed = 32;
  for (glm::vec4 p : puffs) b.material(kLeaves).blob(glm::vec3(p), glm::vec3(p.w), 1, lumpy(0.15f, 2.0f, seed++));
  return b;
}

// Torii: pillars on x = +-2 with radius 0.3, beams from y 3.4 to 5.2 (colliders / scale 1.5).
MeshBuilder torii() {
  MeshBuilder b;
  for (float side : {-2.0f, 2.0f}) {
    b.push(translate({side, 0.0f, 0.0f}));
    b.material(kVermillion).lathe({{0.0f, 0.0f}, {0.30f, 0.0f}, {0.26f, 4.5f}, {0.0f, 4.5f}}, 14);
    b.material(kLacquer).cylinder(0.40f, 0.36f, -0.1f, 0.45f, 14);
    b.pop();
  }
  b.material(kVermillion).box({0.0f, 3.55f, 0.0f}, {5.0f, 0.32f, 0.26f});   // nuki, the tie beam
  b.material(kVermillion).box({0.0f, 4.05f, 0.0f}, {0.38f, 0.70f, 0.22f});  // gakuzuka, the strut
  b.material(kVermillion).box({0.0f, 4.54f, 0.0f}, {5.3f, 0.30f, 0.40f});   // shimaki
  // kasagi, the black top lintel, rising towards its ends
  const int pieces = 10;
  const float half = 2.8f;
  auto lift = [&](float x) { return 0.28f * std::pow(std::fabs(x) / half, 2.5f); };
  for (int i = 0; i < pieces; ++i) {
    float x0 = -half + 2.0f * half * static_cast<float>(i) / pieces;
    float x1 = -half + 2.0f * half * static_cast<float>(i + 1) / pieces;
    float y0 = 4.69f + lift(x0), y1 = 4.69f + lift(x1);
    b.material(kLacquer).prism({{x0, y0}, {x1, y1}, {x1, y1 + 0.30f}, {x0, y0 + 0.30f}}, -0.26f, 0.26f);
  }
  return b;
}

// Rocket: inside the cylinder of radius 1.67 from y 0 to 6.67 (collider / scale 3).
MeshBuilder rocket() {
  MeshBuilder b;
  b.material(kRocketWhite).lathe({{0.0f, 0.9f}, {0.72f, 0.9f}, {0.86f, 1.3f}, {0.90f, 2.0f}, {0.90f, 4.0f},
                                  {0.84f, 4.7f}, {0.72f, 5.2f}, {0.0f, 5.2f}},
                                 28, true);
  b.material(kRocketRed).lathe({{0.0f, 5.2f}, {0.72f, 5.2f}, {0.58f, 5.6f}, {0.40f, 6.0f}, {0.18f, 6.35f},
                                {0.0f, 6.5f}},
                               28, true);
  b.material(kRocketRed).lathe({{0.0f, 2.3f}, {0.915f, 2.3f}, {0.915f, 2.55f}, {0.0f, 2.55f}}, 28);
  // The nozzle's profile runs upwards, as every lathe's does, so that its faces look outwards.
  b.material(kDarkMetal).lathe({{0.0f, 0.22f}, {0.64f, 0.22f}, {0.58f, 0.35f}, {0.45f, 0.75f}, {0.38f, 0.92f},
                                {0.0f, 0.92f}},
                               20, true);
  for (int i = 0; i < 4; ++i) {
    b.push(rotate(kPi / 4.0f + static_cast<float>(i) * kPi / 2.0f, {0, 1, 0}) * rotate(-kPi / 2.0f, {0, 1, 0}));
    // built in the XY plane with x the distance from the axis
    b.material(kRocketRed).prism({{0.80f, 2.7f}, {0.80f, 0.95f}, {1.60f, 0.0f}, {1.60f, 0.95f}}, -0.07f, 0.07f);
    b.pop();
  }
  for (float y : {3.1f, 4.0f}) {
    b.push(translate({0.0f, y, 0.87f}) * yToPlusZ());
    b.material(kSteel).torus(0.24f, 0.06f, 20, 6);
    b.material(kGlass).cylinder(0.23f, 0.23f, -0.03f, 0.05f, 20);
    b.pop();
  }
  return b;
}

// Pick-ups are scaled 0.6 and carry a sphere of radius 1: they fit a radius of 1.67.
MeshBuilder battery() {
  MeshBuilder b;
  b.push(scale(glm::vec3(1.25f)));
  b.material(kDarkMetal).lathe({{0.0f, -0.82f}, {0.52f, -0.82f}, {0.56f, -0.76f}, {0.56f, -0.62f}, {0.0f, -0.62f}}, 24);
  b.material(kBatteryGreen).cylinder(0.55f, 0.55f, -0.62f, 0.50f, 24);
  b.material(kLabel).cylinder(0.555f, 0.555f, -0.20f, 0.05f, 24);
  b.material(kSteel).lathe({{0.0f, 0.50f}, {0.56f, 0.50f}, {0.56f, 0.66f}, {0.50f, 0.72f}, {0.0f, 0.72f}}, 24);
  b.material(kGold).cylinder(0.19f, 0.17f, 0.72f, 0.90f, 16);
  // a plus sign on the front and the back
  for (float side : {1.0f, -1.0f}) {
    b.material(kDarkMetal).box({0.0f, 0.25f, side * 0.56f}, {0.32f, 0.08f, 0.04f});
    b.material(kDarkMetal).box({0.0f, 0.25f, side * 0.56f}, {0.08f, 0.32f, 0.04f});
  }
  b.pop();
  return b;
}

// Memory stick with a red heat spreader.
MeshBuilder ram() {
  MeshBuilder b;
  b.material(kPcb).box({0.0f, -0.20f, 0.0f}, {2.8f, 0.95f, 0.08f});
  b.material(kGold).box({0.0f, -0.60f, 0.0f}, {2.5f, 0.14f, 0.09f});
  b.material(kHeatRed).box({0.0f, -0.05f, 0.0f}, {2.7f, 0.62f, 0.20f});
  for (int i = 0; i < 7; ++i)
    b.material(kHeatRed).box({-1.2f + 0.4f * static_cast<float>(i), 0.32f, 0.0f}, {0.22f, 0.16f, 0.16f});
  b.material(kLacquer).box({0.0f, -0.05f, 0.0f}, {1.5f, 0.16f, 0.21f});
  return b;
}

MeshBuilder oilCan() {
  MeshBuilder b;
  b.material(kOilYellow).lathe({{0.0f, -0.70f}, {0.60f, -0.70f}, {0.65f, -0.62f}, {0.65f, 0.0f}, {0.56f, 0.24f},
                                {0.30f, 0.42f}, {0.20f, 0.56f}, {0.0f, 0.56f}},
                               24, true);
  b.material(kDarkMetal).cylinder(0.665f, 0.665f, -0.38f, -0.18f, 24);
  b.material(kDarkMetal).cylinder(0.13f, 0.13f, 0.56f, 0.68f, 12);
  b.push(translate({0.18f, 0.36f, 0.0f}) * rotate(-0.95f, {0, 0, 1}));
  b.material(kSteel).cylinder(0.11f, 0.045f, 0.0f, 1.05f, 10);
  b.pop();
  b.push(translate({-0.62f, -0.12f, 0.0f}) * rotate(kPi / 2.0f, {0, 0, 1}) * rotate(-kPi / 2.0f, {1, 0, 0}));
  b.material(kDarkMetal).torus(0.36f, 0.07f, 14, 8, kPi);
  b.pop();
  return b;
}

// Projectiles fly along -Z (the game scales them by 0.4).
MeshBuilder bullet() {
  MeshBuilder b;
  b.push(yToMinusZ());
  b.material(kBolt).lathe({{0.0f, -0.9f}, {0.12f, -0.8f}, {0.20f, -0.5f}, {0.22f, 0.0f}, {0.20f, 0.5f},
                           {0.12f, 0.8f}, {0.0f, 0.9f}},
                          12, true);
  b.pop();
  return b;
}

MeshBuilder laserBeam() {
  MeshBuilder b;
  b.push(yToMinusZ());
  b.material(kLaser).cylinder(0.07f, 0.07f, -1.5f, 1.5f, 8);
  b.pop();
  return b;
}

MeshBuilder missile() {
  MeshBuilder b;
  b.push(yToMinusZ());
  b.material(kSteel).lathe({{0.0f, -0.7f}, {0.15f, -0.7f}, {0.16f, 0.55f}, {0.0f, 0.55f}}, 12);
  b.material(kRocketRed).lathe({{0.0f, 0.55f}, {0.16f, 0.55f}, {0.10f, 0.85f}, {0.0f, 1.0f}}, 12, true);
  for (int i = 0; i < 4; ++i) {
    b.push(rotate(static_cast<float>(i) * kPi / 2.0f, {0, 1, 0}));
    b.material(kDarkMetal).prism({{0.14f, -0.1f}, {0.14f, -0.7f}, {0.38f, -0.75f}, {0.38f, -0.5f}}, -0.02f, 0.02f);
    b.pop();
  }
  b.pop();
  return b;
}

void addStatic(GlbDocument& doc, std::vector<int>& roots, const char* name, const MeshBuilder& b) {
  NodeDef node;
  node.name = name;
  node.mesh = doc.addMesh(name, b);
  roots.push_back(doc.addNode(node));
}

}  // namespace

GlbDocument makeAssetsLibrary() {
  GlbDocument doc;
  addMaterials(doc);
  std::vector<int> roots;
  addStatic(doc, roots, "Drone", drone());
  addStatic(doc, roots, "Turret", turret());
  addStatic(doc, roots, "Turret_head", turretHead());
  addStatic(doc, roots, "Turret_laser", turretLaser());
  addStatic(doc, roots, "Plane", plane());
  addStatic(doc, roots, "Rock", rock());
  addStatic(doc, roots, "Tree1", tree1());
  addStatic(doc, roots, "Tree2", tree2());
  addStatic(doc, roots, "Bush", bush());
  addStatic(doc, roots, "Torii", torii());
  addStatic(doc, roots, "Rocket", rocket());
  addStatic(doc, roots, "Battery", battery());
  addStatic(doc, roots, "Ram", ram());
  addStatic(doc, roots, "OilCan", oilCan());
  addStatic(doc, roots, "Bullet", bullet());
  addStatic(doc, roots, "laser_beam", laserBeam());
  addStatic(doc, roots, "Missile", missile());
  doc.setSceneRoots(roots);
  return doc;
}

// The boss: a sphere of radius 1 (scaled 10 by the game) whose texture's centre, the face,
// sits on -Z, the side the boss turns to its target.
GlbDocument makeDemoLibrary() {
  GlbDocument doc;
  doc.addMaterial({"HaldremSkin", {0.95f, 0.9f, 0.97f, 1.0f}, 0.0f, 0.7f});
  MeshBuilder b;
  b.material(0).sphere({0, 0, 0}, 1.0f, 48, 24);
  std::vector<int> roots;
  addStatic(doc, roots, "Sphere", b);
  doc.setSceneRoots(roots);
  return doc;
}

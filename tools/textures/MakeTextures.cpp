// make-textures ASSETS_DIR: writes the game's images below ASSETS_DIR/textures:
// - "Title.png": the title lettering, set in the game's font (ASSETS_DIR/fonts), on transparency;
// - "crosshair.png": the aiming mark;
// - "DerRiravuv.png": the boss's skin, an equirectangular map whose centre (the face) lands on
//   the sphere's -Z side;
// - "Space1" to "Space4": cube maps of six square faces (posx, negx, posy, negy, posz, negz),
//   each texel coloured from its direction only, so the faces meet without seams.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <glm/glm.hpp>
#include <stb_image_write.h>
#include <stb_truetype.h>

#include "tools/common/Noise.h"
#include "tools/textures/Image.h"

namespace {

constexpr float kPi = 3.14159265358979f;

float smoothstep(float a, float b, float x) {
  float t = glm::clamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// ---------------------------------------------------------------- title

bool makeTitle(const std::string& fontPath, const std::string& out) {
  std::ifstream in(fontPath, std::ios::binary);
  std::vector<unsigned char> font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  stbtt_fontinfo info;
  if (font.empty() || !stbtt_InitFont(&info, font.data(), 0)) {
    std::fprintf(stderr, "cannot read font %s\n", fontPath.c_str());
    return false;
  }
  const int width = 1024, height = 274;
  const char* text = "THE QUARNEL";
  // Rasterise the lettering into a coverage mask at a size that fills the picture.
  float pixelHeight = 190.0f;
  float s = stbtt_ScaleForPixelHeight(&info, pixelHeight);
  int ascent, descent, gap;
  stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
  auto measure = [&](float sc) {
    float x = 0.0f;
    for (const char* c = text; *c; ++c) {
      int advance, lsb;
      stbtt_GetCodepointHMetrics(&info, *c, &advance, &lsb);
      x += static_cast<float>(advance) * sc;
      if (c[1]) x += static_cast<float>(stbtt_GetCodepointKernAdvance(&info, c[0], c[1])) * sc;
    }
    return x;
  };
  while (measure(s) > width - 60) {
    pixelHeight -= 2.0f;
    s = stbtt_ScaleForPixelHeight(&info, pixelHeight);
  }
  std::vector<float> mask(static_cast<size_t>(width) * height, 0.0f);
  float penX = (static_cast<float>(width) - measure(s)) * 0.5f;
  int capTop = 0, capBottom = 0;
  {
    int x0, y0, x1, y1;
    stbtt_GetCodepointBitmapBox(&info, 'H', s, s, &x0, &y0, &x1, &y1);
    capTop = y0;
    capBottom = y1;
  }
  float baseline = static_cast<float>(height) * 0.5f - static_cast<float>(capTop + capBottom) * 0.5f;
  for (const char* c = text; *c; ++c) {
    int advance, lsb;
    stbtt_GetCodepointHMetrics(&info, *c, &advance, &lsb);
    int x0, y0, x1, y1;
    stbtt_GetCodepointBitmapBox(&info, *c, s, s, &x0, &y0, &x1, &y1);
    int w = x1 - x0, h = y1 - y0;
    if (w > 0 && h > 0) {
      std::vector<unsigned char> glyph(static_cast<size_t>(w) * h);
      stbtt_MakeCodepointBitmap(&info, glyph.data(), w, h, w, s, s, *c);
      int ox = static_cast<int>(std::lround(penX)) + x0, oy = static_cast<int>(std::lround(baseline)) + y0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          int px = ox + x, py = oy + y;
          if (px < 0 || py < 0 || px >= width || py >= height) continue;
          float& m = mask[static_cast<size_t>(py) * width + px];
          m = std::max(m, glyph[static_cast<size_t>(y) * w + x] / 255.0f);
        }
    }
    penX += static_cast<float>(advance) * s;
    if (c[1]) penX += static_cast<float>(stbtt_GetCodepointKernAdvance(&info, c[0], c[1])) * s;
  }
  // Outline and glow: the mask grown by a disc, then blurred.
  auto grow = [&](const std::vector<float>& src, int radius) {
    std::vector<float> dst(src.size(), 0.0f);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        float best = 0.0f;
        for (int dy = -radius; dy <= radius; ++dy)
          for (int dx = -radius; dx <= radius; ++dx) {
            if (dx * dx + dy * dy > radius * radius) continue;
            int sx = x + dx, sy = y + dy;
            if (sx < 0 || sy < 0 || sx >= width || sy >= height) continue;
            best = std::max(best, src[static_cast<size_t>(sy) * width + sx]);
          }
        dst[static_cast<size_t>(y) * width + x] = best;
      }
    return dst;
  };
  std::vector<float> outline = grow(mask, 6);
  std::vector<float> glow = grow(mask, 16);
  Image img(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      size_t i = static_cast<size_t>(y) * width + x;
      float fy = static_cast<float>(y - (static_cast<int>(baseline) + capTop)) / static_cast<float>(capBottom - capTop);
      // Letters: a warm gradient from pale gold at the top to deep orange at the bottom, with
      // a bright band across the middle like polished metal.
      glm::vec3 top(1.0f, 0.93f, 0.55f), bottom(0.95f, 0.35f, 0.05f);
      glm::vec3 fill = glm::mix(top, bottom, glm::clamp(fy, 0.0f, 1.0f));
      fill += glm::vec3(0.25f) * std::exp(-std::pow((fy - 0.45f) / 0.06f, 2.0f));
      glm::vec3 edge(0.10f, 0.04f, 0.18f);
      glm::vec3 glowColor(0.45f, 0.25f, 1.0f);
      float a = mask[i], o = outline[i], g = glow[i] * 0.55f;
      glm::vec3 c = glm::mix(glowColor, edge, o);
      c = glm::mix(c, glm::min(fill, glm::vec3(1.0f)), a);
      float alpha = std::max({a, o, g});
      img.set(x, y, glm::vec4(c, alpha));
    }
  return img.writePng(out);
}

// ---------------------------------------------------------------- crosshair

bool makeCrosshair(const std::string& out) {
  const int size = 64;
  Image img(size, size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      glm::vec2 p(static_cast<float>(x) + 0.5f - size * 0.5f, static_cast<float>(y) + 0.5f - size * 0.5f);
      float r = glm::length(p);
      // distance to the shapes, in texels: a ring, four ticks, a dot
      float ring = std::fabs(r - 17.0f) - 2.0f;
      float tick = 1e9f;
      for (int k = 0; k < 4; ++k) {
        glm::vec2 dir(std::cos(k * kPi / 2.0f), std::sin(k * kPi / 2.0f));
        float along = glm::dot(p, dir);
        float across = std::fabs(glm::dot(p, glm::vec2(-dir.y, dir.x)));
        float d = std::max(across - 1.5f, std::max(22.0f - along, along - 30.0f));
        tick = std::min(tick, d);
      }
      float dot = r - 2.5f;
      float shape = std::min({ring, tick, dot});
      float fill = glm::clamp(0.5f - shape, 0.0f, 1.0f);
      float border = glm::clamp(2.0f - shape, 0.0f, 1.0f);
      glm::vec3 c = glm::mix(glm::vec3(0.05f), glm::vec3(1.0f), fill);
      img.set(x, y, glm::vec4(c, std::max(fill, border * 0.6f)));
    }
  return img.writePng(out);
}

// ---------------------------------------------------------------- boss skin

// Direction on the unit sphere of texel (u, v), matching the sphere mesh's mapping: u = 0.5 on
// -Z and growing towards the viewer's right seen from -Z, v = 0 at the top.
glm::vec3 sphereDirection(float u, float v) {
  float theta = v * kPi, alpha = (u - 0.5f) * 2.0f * kPi;
  return {-std::sin(alpha) * std::sin(theta), std::cos(theta), -std::cos(alpha) * std::sin(theta)};
}

bool makeBossSkin(const std::string& out) {
  const int width = 512, height = 256;
  Image img(width, height);
  // Face features as directions; the face looks along -Z, its right (the viewer's left) is +X.
  auto at = [](float yawDeg, float pitchDeg) {
    float a = glm::radians(yawDeg), p = glm::radians(pitchDeg);
    return glm::normalize(glm::vec3(-std::sin(a) * std::cos(p), std::sin(p), -std::cos(a) * std::cos(p)));
  };
  auto angle = [](glm::vec3 a, glm::vec3 b) { return std::acos(glm::clamp(glm::dot(a, b), -1.0f, 1.0f)); };
  const glm::vec3 eyes[2] = {at(-24.0f, 14.0f), at(24.0f, 14.0f)};
  const glm::vec3 pupils[2] = {at(-21.0f, 11.0f), at(21.0f, 11.0f)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      float u = (static_cast<float>(x) + 0.5f) / width, v = (static_cast<float>(y) + 0.5f) / height;
      glm::vec3 d = sphereDirection(u, v);
      // Skin: pale lilac with soft blotches and a few darker spots.
      float blotch = fractalNoise(d * 3.0f, 501, 4);
      glm::vec3 c = glm::mix(glm::vec3(0.93f, 0.86f, 0.96f), glm::vec3(0.78f, 0.66f, 0.86f), smoothstep(-0.1f, 0.5f, blotch));
      float spots = fractalNoise(d * 9.0f, 502, 2);
      c = glm::mix(c, glm::vec3(0.55f, 0.38f, 0.62f), smoothstep(0.45f, 0.55f, spots));
      // Cheeks.
      for (float side : {-1.0f, 1.0f}) {
        float a = angle(d, at(side * 38.0f, -8.0f));
        c = glm::mix(c, glm::vec3(1.0f, 0.55f, 0.75f), 0.6f * (1.0f - smoothstep(0.12f, 0.26f, a)));
      }
      // Eyes: white, outlined, with big dark pupils and a highlight; heavy brows above.
      for (int e = 0; e < 2; ++e) {
        float a = angle(d, eyes[e]);
        c = glm::mix(c, glm::vec3(0.12f, 0.05f, 0.15f), 1.0f - smoothstep(0.245f, 0.26f, a));
        c = glm::mix(c, glm::vec3(1.0f), 1.0f - smoothstep(0.215f, 0.23f, a));
        float pa = angle(d, pupils[e]);
        c = glm::mix(c, glm::vec3(0.08f, 0.02f, 0.10f), 1.0f - smoothstep(0.10f, 0.115f, pa));
        float ha = angle(d, glm::normalize(pupils[e] + glm::vec3(0.04f, 0.05f, 0.0f)));
        c = glm::mix(c, glm::vec3(1.0f), 1.0f - smoothstep(0.025f, 0.035f, ha));
        // Brow: a thick arc above the eye.
        glm::vec3 browCentre = at(e ? 27.0f : -27.0f, 33.0f);
        float tilt = glm::dot(d - browCentre, glm::vec3(e ? -1.0f : 1.0f, 0.0f, 0.0f));
        float browShape = angle(d, browCentre) < 0.2f ? std::fabs(glm::dot(d - browCentre, glm::vec3(0, 1, 0)) - tilt * 0.35f) : 1.0f;
        c = glm::mix(c, glm::vec3(0.2f, 0.08f, 0.22f), 1.0f - smoothstep(0.035f, 0.045f, browShape));
      }
      // Mouth: a wide grin (the lower part of a ring) with teeth.
      {
        glm::vec3 centre = at(0.0f, 8.0f);
        float a = angle(d, centre);
        float below = glm::dot(d, glm::vec3(0, 1, 0)) < std::sin(glm::radians(-6.0f)) ? 1.0f : 0.0f;
        float band = std::fabs(a - 0.42f);
        float inMouth = below * (1.0f - smoothstep(0.07f, 0.08f, band));
        float lip = below * (1.0f - smoothstep(0.085f, 0.095f, band));
        c = glm::mix(c, glm::vec3(0.35f, 0.05f, 0.2f), lip);
        c = glm::mix(c, glm::vec3(0.15f, 0.02f, 0.08f), inMouth);
        // teeth along the upper edge of the grin
        float teethRow = std::fabs(a - 0.375f);
        float yawAround = std::atan2(d.x, -d.z);
        float tooth = std::fabs(std::fmod(std::fabs(yawAround) * 18.0f, 1.0f) - 0.5f);
        float teeth = inMouth * (1.0f - smoothstep(0.02f, 0.03f, teethRow)) * (tooth < 0.38f ? 1.0f : 0.0f);
        c = glm::mix(c, glm::vec3(1.0f, 0.98f, 0.9f), teeth);
      }
      img.set(x, y, glm::vec4(glm::clamp(c, 0.0f, 1.0f), 1.0f));
    }
  return img.writePng(out);
}

// ---------------------------------------------------------------- skies

struct SkyStyle {
  const char* folder;
  uint32_t seed;
  glm::vec3 nebulaA, nebulaB;  // two gas colours
  float nebulaAmount;
  bool planet;
  glm::vec3 planetDir, planetColor;
  float planetRadius;  // radians
};

// The direction of texel (i, j) of a cube face of size n, in Vulkan's cube-map convention.
glm::vec3 faceDirection(int face, float s, float t) {
  float a = 2.0f * s - 1.0f, b = 2.0f * t - 1.0f;
  switch (face) {
    case 0: return glm::normalize(glm::vec3(1.0f, -b, -a));   // posx
    case 1: return glm::normalize(glm::vec3(-1.0f, -b, a));   // negx
    case 2: return glm::normalize(glm::vec3(a, 1.0f, b));     // posy
    case 3: return glm::normalize(glm::vec3(a, -1.0f, -b));   // negy
    case 4: return glm::normalize(glm::vec3(a, -b, 1.0f));    // posz
    default: return glm::normalize(glm::vec3(-a, -b, -1.0f)); // negz
  }
}

// Face coordinates (s, t) of direction d on `face`; false when d points away from that face.
bool faceCoordinates(int face, glm::vec3 d, float& s, float& t) {
  float ma, sc, tc;
  switch (face) {
    case 0: ma = d.x; sc = -d.z; tc = -d.y; break;
    case 1: ma = -d.x; sc = d.z; tc = -d.y; break;
    case 2: ma = d.y; sc = d.x; tc = d.z; break;
    case 3: ma = -d.y; sc = d.x; tc = -d.z; break;
    case 4: ma = d.z; sc = d.x; tc = -d.y; break;
    default: ma = -d.z; sc = -d.x; tc = -d.y; break;
  }
  if (ma <= 0.3f) return false;
  s = (sc / ma + 1.0f) * 0.5f;
  t = (tc / ma + 1.0f) * 0.5f;
  return true;
}

// How much of direction d the style's planet covers (0 to 1).
float planetCover(const SkyStyle& style, glm::vec3 d) {
  if (!style.planet) return 0.0f;
  float a = std::acos(glm::clamp(glm::dot(d, glm::normalize(style.planetDir)), -1.0f, 1.0f));
  return smoothstep(style.planetRadius, style.planetRadius * 0.985f, a);
}

glm::vec3 skyBackground(const SkyStyle& style, glm::vec3 d) {
  glm::vec3 c(0.004f, 0.004f, 0.012f);
  // A faint milky band along a tilted great circle.
  glm::vec3 bandNormal = glm::normalize(glm::vec3(0.3f, 0.9f, 0.35f));
  float band = std::exp(-std::pow(glm::dot(d, bandNormal) / 0.22f, 2.0f));
  float grain = 0.5f + 0.5f * fractalNoise(d * 6.0f, style.seed + 7, 3);
  c += glm::vec3(0.05f, 0.05f, 0.07f) * band * grain;
  // Nebula: two layers of folded noise in the style's colours.
  float n1 = fractalNoise(d * 1.7f, style.seed, 3);
  float n2 = fractalNoise(d * 3.1f + glm::vec3(5.0f), style.seed + 1, 3);
  float cloudA = smoothstep(0.02f, 0.55f, n1) * (0.6f + 0.4f * n2);
  float cloudB = smoothstep(0.10f, 0.60f, n2) * smoothstep(-0.2f, 0.4f, n1);
  c += style.nebulaA * cloudA * style.nebulaAmount;
  c += style.nebulaB * cloudB * style.nebulaAmount * 0.7f;
  // Dark dust lanes cut through the gas.
  float dust = smoothstep(0.25f, 0.5f, fractalNoise(d * 4.5f, style.seed + 2, 3));
  c *= 1.0f - 0.6f * dust;
  if (style.planet) {
    glm::vec3 p = glm::normalize(style.planetDir);
    float a = std::acos(glm::clamp(glm::dot(d, p), -1.0f, 1.0f));
    float r = style.planetRadius;
    // Atmosphere glow around the limb.
    c += style.planetColor * 0.5f * std::exp(-std::max(0.0f, a - r) / (r * 0.08f)) * (a > r ? 1.0f : 0.0f);
    if (a < r) {
      // Shade the disc as a lit ball: reconstruct the surface normal from the offset.
      glm::vec3 right = glm::normalize(glm::cross(p, glm::vec3(0, 1, 0)));
      glm::vec3 up = glm::cross(right, p);
      glm::vec2 o(glm::dot(d, right), glm::dot(d, up));
      o /= std::sin(r);
      float z = std::sqrt(std::max(0.0f, 1.0f - glm::dot(o, o)));
      glm::vec3 n = glm::normalize(o.x * right + o.y * up - z * p);
      glm::vec3 sun = glm::normalize(-p + 0.9f * right + 0.5f * up);
      float lit = std::max(0.0f, glm::dot(n, sun));
      float bands = 0.5f + 0.5f * std::sin(o.y * 14.0f + 2.0f * fractalNoise(glm::vec3(o * 3.0f, 1.0f), style.seed + 9, 3));
      glm::vec3 surface = style.planetColor * (0.65f + 0.35f * bands);
      c = glm::mix(c, surface * (0.04f + 0.96f * lit), planetCover(style, d));
    }
  }
  return c;
}

bool makeSky(const std::string& dir, const SkyStyle& style, int size) {
  std::vector<glm::vec3> faces[6];
  for (int f = 0; f < 6; ++f) {
    faces[f].resize(static_cast<size_t>(size) * size);
    for (int j = 0; j < size; ++j)
      for (int i = 0; i < size; ++i) {
        glm::vec3 d = faceDirection(f, (static_cast<float>(i) + 0.5f) / size, (static_cast<float>(j) + 0.5f) / size);
        faces[f][static_cast<size_t>(j) * size + i] = skyBackground(style, d);
      }
  }
  // Stars: points on the sphere, splatted on every face that sees them with a brightness that
  // depends only on the angle between star and texel, so a star on an edge is whole.
  std::mt19937 rng(style.seed);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  const float texelAngle = (kPi / 2.0f) / static_cast<float>(size);
  const int starCount = 7000;
  for (int k = 0; k < starCount; ++k) {
    float z = 2.0f * uni(rng) - 1.0f, phi = 2.0f * kPi * uni(rng);
    glm::vec3 d(std::sqrt(1.0f - z * z) * std::cos(phi), z, std::sqrt(1.0f - z * z) * std::sin(phi));
    float brightness = 0.035f + 0.12f * uni(rng) + 2.5f * std::pow(uni(rng), 14.0f);
    float temperature = uni(rng);
    glm::vec3 tint = temperature < 0.25f   ? glm::vec3(0.7f, 0.8f, 1.0f)
                     : temperature < 0.75f ? glm::vec3(1.0f, 1.0f, 0.97f)
                     : temperature < 0.92f ? glm::vec3(1.0f, 0.88f, 0.65f)
                                           : glm::vec3(1.0f, 0.65f, 0.5f);
    float sigma = texelAngle * (0.55f + 0.5f * std::min(1.0f, brightness));
    for (int f = 0; f < 6; ++f) {
      float s, t;
      if (!faceCoordinates(f, d, s, t)) continue;
      int ci = static_cast<int>(s * size), cj = static_cast<int>(t * size);
      int reach = brightness > 0.5f ? 3 : 2;
      for (int j = cj - reach; j <= cj + reach; ++j)
        for (int i = ci - reach; i <= ci + reach; ++i) {
          if (i < 0 || j < 0 || i >= size || j >= size) continue;
          glm::vec3 td = faceDirection(f, (static_cast<float>(i) + 0.5f) / size, (static_cast<float>(j) + 0.5f) / size);
          float a = std::acos(glm::clamp(glm::dot(td, d), -1.0f, 1.0f));
          float w = std::exp(-0.5f * (a / sigma) * (a / sigma));
          if (w * brightness < 0.004f) continue;  // below one step of the 8-bit output
          faces[f][static_cast<size_t>(j) * size + i] += tint * brightness * w * (1.0f - planetCover(style, td));
        }
    }
  }
  static const char* names[6] = {"posx", "negx", "posy", "negy", "posz", "negz"};
  mkdir(dir.c_str(), 0755);
  for (int f = 0; f < 6; ++f) {
    Image img(size, size);
    for (int j = 0; j < size; ++j)
      for (int i = 0; i < size; ++i) {
        glm::vec3 c = faces[f][static_cast<size_t>(j) * size + i];
        c = c / (1.0f + c * 0.35f);  // soft shoulder instead of hard clipping
        img.set(i, j, glm::vec4(glm::clamp(c, 0.0f, 1.0f), 1.0f));
      }
    if (!img.writePng(dir + "/" + names[f] + ".png", false)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ASSETS_DIR\n", argv[0]);
    return 2;
  }
  std::string assets = argv[1];
  std::string textures = assets + "/textures";
  mkdir(textures.c_str(), 0755);
  bool ok = makeTitle(assets + "/fonts/Arial Rounded Bold.ttf", textures + "/Title.png");
  ok = makeCrosshair(textures + "/crosshair.png") && ok;
  ok = makeBossSkin(textures + "/DerRiravuv.png") && ok;
  const SkyStyle skies[] = {
      {"Space1", 101, {0.55f, 0.10f, 0.12f}, {0.35f, 0.12f, 0.05f}, 0.7f, false, {}, {}, 0.0f},
      {"Space2", 202, {0.60f, 0.15f, 0.45f}, {0.20f, 0.10f, 0.45f}, 0.55f, true, {0.5f, 0.25f, -0.8f}, {0.85f, 0.55f, 0.65f}, 0.09f},
      {"Space3", 303, {0.10f, 0.45f, 0.45f}, {0.10f, 0.20f, 0.45f}, 0.8f, true, {-0.6f, 0.15f, 0.7f}, {0.75f, 0.8f, 0.7f}, 0.05f},
      {"Space4", 404, {0.20f, 0.15f, 0.60f}, {0.55f, 0.12f, 0.40f}, 0.6f, true, {-0.35f, 0.2f, -0.9f}, {0.35f, 0.55f, 0.95f}, 0.16f},
  };
  for (const SkyStyle& sky : skies) ok = makeSky(textures + "/" + sky.folder, sky, 512) && ok;
  return ok ? 0 : 1;
}

// The sky box system ("skybox"): draws a cube map behind the scene, seen from the first
// entity with a CameraComp.
//
// One non-indexed draw of 6 vertices (the shaders "skybox.vert" and "skybox.frag" make the
// positions themselves) with "pipeline:skybox": depth test LESS_OR_EQUAL without depth write,
// so that it fills only what nothing else covered, and alpha blending. Push constants, 68
// bytes for the vertex and fragment stages: inverse(projection x view without its
// translation), then `fogAlpha`.
//
// initSystem (from the first enter) loads the shaders, makes "layout:skybox" (binding 0, a
// cube sampler), "pipeline:skybox", "sampler:skybox" (linear, repeat) and the 1-byte vertex
// buffer bound for the draw. Each camera entity gets a set of "layout:skybox" at enter,
// holding the cube map that `setSkyBox` gave before; a later setSkyBox changes `fogAlpha` at
// once but not the cube map of cameras already entered. A camera whose set holds no cube map
// (none given, or one that is not loaded) draws nothing. A camera's set is handed back for
// reuse when it leaves the system (exit). The stage is not read: scenes render the sky in
// the geometry pass only. Main thread only.
#pragma once

#include <optional>
#include <vector>

#include "engine/assets/AssetHandle.h"
#include "engine/render/BufferManager.h"
#include "engine/render/DescriptorManager.h"
#include "engine/runtime/System.h"
#include "engine/systems/Components.h"
#include "engine/systems/DeferredRelease.h"

class CubeMap;

struct SkyBoxCache {
  DescriptorSetHandle set;
  bool hasImage = false;  // a cube map was written into the set
};

class SkyBoxSystem : public System<SkyBoxCache, CameraComp> {
 public:
  void setSkyBox(const AssetHandle<CubeMap>& cubeMap, float fogAlpha);
  void initSystem();

  std::optional<SkyBoxCache> enter(Obj obj) override;
  void exit(Obj obj) override;
  void draw(Context* context, std::vector<Obj> objs, RenderPassStage stage) override;

  BufferHandle vertexBuffer;
  AssetHandle<CubeMap> cubeMap;
  float fogAlpha = 1.0f;
  DeferredRelease deferred;
};

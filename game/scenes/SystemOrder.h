// The systems a scene runs, as one table: each step names the part of the frame it belongs to
// (the scene's update, the shadow pass or the geometry pass), the registered system and,
// optionally, a flag of the scene that must be set for the step to run (checked when the step
// is reached). The steps of one part run in table order.
//
// runUpdate executes the update's steps (Engine::execute); runPass renders the steps of the
// pass that `stage` names (Engine::render with the stage) and nothing for any other stage.
// A name that is not registered is reported by the Engine and runs nothing. forEachStep is
// the walk itself, for anything else that wants the order. Main thread only.
#pragma once

#include <cstddef>

#include "engine/core/RenderPassStage.h"
#include "engine/runtime/Engine.h"

enum class FramePart { UPDATE, SHADOW, GEOMETRY };

template <typename S>
struct SystemStep {
  FramePart part;
  const char* system;
  bool S::*when = nullptr;  // the step runs only while this flag of the scene is set
};

template <typename S, size_t N, typename Run>
void forEachStep(const SystemStep<S> (&steps)[N], FramePart part, const S& scene, Run&& run) {
  for (const SystemStep<S>& step : steps) {
    if (step.part != part || (step.when && !(scene.*step.when))) continue;
    run(step.system);
  }
}

template <typename S, size_t N>
void runUpdate(Engine& engine, const SystemStep<S> (&steps)[N], const S& scene) {
  forEachStep(steps, FramePart::UPDATE, scene, [&engine](const char* system) { engine.execute(system); });
}

template <typename S, size_t N>
void runPass(Engine& engine, const SystemStep<S> (&steps)[N], RenderPassStage stage, const S& scene) {
  if (stage != SHADOW_PASS && stage != GEOMETRY_PASS) return;
  const FramePart part = stage == SHADOW_PASS ? FramePart::SHADOW : FramePart::GEOMETRY;
  forEachStep(steps, part, scene, [&engine, stage](const char* system) { engine.render(system, stage); });
}

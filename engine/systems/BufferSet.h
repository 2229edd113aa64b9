// The light list and the fog state of a drawing system (the mesh and terrain systems each keep
// both): a buffer with the one descriptor set that views it (binding 0), replaced as a whole
// whenever its contents change.
//
// replaceLightSet and replaceFogSet give the current buffer and set (if any) to the owning
// system's DeferredRelease, so they are freed or reused only once no frame in flight reads
// them, then make a new buffer (with the renderer's buffer manager), take a set from the
// DeferredRelease, write the whole buffer into it and upload the data:
// - the lights: a storage buffer of LightUniform records, a set of "pool:single:storage" and
//   "layout:lights"; a buffer cannot be empty, so an empty list keeps one all-zero light;
// - the fog: one FogUniform in a uniform buffer, a set of "pool:single:uniform" and
//   "layout:fog".
// The pools and layouts are the shared ones of engine/render/SharedSets.h: the pool must exist
// before the first replace, the layout is made where absent. Until the first replace the
// buffer is null and the set has no manager. Main thread only.
#pragma once

#include <memory>
#include <vector>

#include "engine/render/BufferManager.h"
#include "engine/render/DescriptorManager.h"
#include "engine/systems/Components.h"
#include "engine/systems/mesh/Uniforms.h"

class DeferredRelease;
class Renderer;

void replaceLightSet(Renderer& renderer, DeferredRelease& deferred, const std::vector<LightUniform>& lights,
                     DescriptorSetHandle& set, std::shared_ptr<BufferAccess const>& buffer);
void replaceFogSet(Renderer& renderer, DeferredRelease& deferred, const FogUniform& fog, DescriptorSetHandle& set,
                   std::shared_ptr<BufferAccess const>& buffer);

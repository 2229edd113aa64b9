// The physics system ("physics"): one Bullet rigid-body world and one rigid body for every
// entity that carries a Transform and a Body.
//
// Each run (execute) makes the bodies of entities met for the first time (enter), steers the
// bodies of entities with a Movement towards their wanted velocity and applies their one-shot
// impulse, steps the world once (at most 10 fixed sub-steps of 1/60 s), collects each body's
// debug wireframe lines and writes every body's interpolated pose back into its Transform.
// Height fields are placed once and never pushed from their Transform.
//
// Services for game code, reached through Engine::getSystem("physics"):
// - getBody: the entity's rigid body or null;
// - rayCast: the closest hit on a segment, optionally passing through one entity's body;
// - checkCollision: whether Bullet's contact test finds a point between two bodies;
// - isGrounded: whether a short ray below the entity's capsule meets ground of at most ~45°;
// - cullFrustum: the entities whose broadphase boxes meet the box around a camera frustum;
// - sync: first-sight and pose push without a world step.
// A handle with a null entity store designates no entity: it has no body and ignores nothing.
//
// Ownership: the system owns the world, its collision configuration, dispatcher, broadphase
// and solver, and one record per body it made: the body, its motion state, its shapes, the
// heights a height field reads and the entity handle that is the body's user pointer,
// found by entity id. A body leaves the world when its entity leaves the system (exit); its
// record is released at the start of the next update, or when the system is cleared, so that
// a pointer taken earlier in the frame (a ray's hit, a controller's cache that the same kill
// empties) stays valid for the rest of that frame's work, and nothing of a finished game
// stays behind. Clearing the system also takes out of the world any body whose entity the
// scene no longer lists. Tear-down goes bodies, then shapes and motion states, then the
// world, then solver, broadphase, dispatcher and configuration. A collider that makes no
// shape prints "Unknown collider type" and its entity gets a cache value without a body
// (which update reports as "No body for obj"); the shapes a failed compound made go at once.
//
// Debug lines: the drawer collects the wireframes and every ray; update moves them into the
// cache values' vertex lists; draw (PhysicsDebugDraw.cpp) shows them all as one line list with
// "pipeline:debug_lines" and the mesh system's global set. Each frame's vertices are packed
// in list order into that frame's buffer and exactly those are drawn, so no body's list can
// run past a range of its own and no lines of earlier frames linger; `debugVertexView` is the
// buffer of the latest draw (the per-entity `vertexView` is not used). When
// "debug_lines.vert" or "debug_lines.frag" cannot be loaded, draw says "Debug line shaders
// missing: debug lines are not drawn" once and draws none; their load is not tried again.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <glm/vec3.hpp>

#include "engine/core/ECS.h"
#include "engine/runtime/System.h"
#include "engine/runtime/SystemRef.h"
#include "engine/systems/SystemNames.h"
#include "engine/core/Transform.h"
#include "engine/systems/physics/Body.h"
#include "engine/systems/physics/BulletDebugDrawer.h"
#include "engine/systems/physics/DebugLineGpu.h"

struct BufferAccess;
struct Camera;
class MeshRenderSystem;
class btDbvtBroadphase;

struct PhysicsCache {
  btCollisionShape* shape = nullptr;
  btRigidBody* body = nullptr;
  bool syncTransform = true;
  std::vector<DebugVertex> vertices;
  std::shared_ptr<BufferAccess const> vertexView;
};

struct RayHit {
  glm::vec3 point;
  glm::vec3 normal;
  btRigidBody* body;
  Obj obj;
};

struct BulletRayHit {
  btVector3 point;
  btVector3 normal;
  btRigidBody* body;
  Obj obj;
};

// Every shape made for one collider (a compound's children first, the compound last); Bullet's
// compound shape does not own its children, so the store does.
using ShapeStore = std::vector<std::unique_ptr<btCollisionShape>>;

// Makes the Bullet shape of a collider and returns it, or null for one that makes no shape:
// "Unknown collider type" for a plane, a mesh or a variant without a value, "Invalid terrain
// collider" for a height field whose sample counts, sizes or heights cannot make a field
// (fewer than 2 samples a side, a size of 0 or below, too few heights). A compound fails as
// a whole when it has no child or a child makes no shape. Shapes made go into `store`,
// which owns them (also those of a failed compound). The Transform is not read.
btCollisionShape* createShape(Collider& collider, Transform* transform, ShapeStore& store);
btCollisionShape* createDirectShape(DirectCollider& collider, Transform* transform, ShapeStore& store);

class PhysicsSystem : public System<PhysicsCache, Transform, Body> {
 public:
  // Copy of an entity handle; its address is the Bullet user pointer of the entity's body.
  struct BulletUserPointerData {
    Obj obj;
  };

  PhysicsSystem();
  ~PhysicsSystem() override;
  PhysicsSystem(const PhysicsSystem&) = delete;
  PhysicsSystem& operator=(const PhysicsSystem&) = delete;

  void initBullet(glm::vec3 gravity);
  void cleanUpBullet() {}

  std::optional<PhysicsCache> enter(Obj obj) override;
  void exit(Obj obj) override;
  // The inherited clear, then every body still held leaves the world, and every record goes.
  void clear(Scene* scene) override;
  void update(std::vector<Obj> objs, float deltaTime) override;
  // The debug lines of every listed body in one line-list draw (PhysicsDebugDraw.cpp).
  void draw(Context* context, std::vector<Obj> objs, RenderPassStage stage) override;
  void sync();

  // Also refreshes the body's broadphase box, so that rays and contact tests meet the new pose
  // before the next step.
  void syncTransformToPhysics(Transform* transform, btRigidBody* body);
  static void syncPhysicsToTransform(btRigidBody* body, Transform* transform);

  btRigidBody* getBody(Obj obj);
  bool checkCollision(btRigidBody* a, btRigidBody* b) const;
  std::optional<RayHit> rayCast(glm::vec3 from, glm::vec3 to, Obj ignore, int group, int mask);
  std::optional<BulletRayHit> rayCast(btVector3 from, btVector3 to, Obj ignore, int group, int mask);
  bool isGrounded(Obj obj);
  std::vector<Obj> cullFrustum(Camera& camera);

  std::shared_ptr<BufferAccess const> debugVertexView;
  DebugLineGpu debugGpu;
  BulletDebugDrawer debugDrawer{btIDebugDraw::DBG_DrawWireframe};
  btDiscreteDynamicsWorld* world = nullptr;

  // Body records held: those in the world and those out of it awaiting release.
  size_t bodyRecords() const { return liveBodies.size() + retiredBodies.size(); }
  size_t retiredBodyRecords() const { return retiredBodies.size(); }

 private:
  // Everything Bullet needs kept alive for one body: the body, its motion state, its shape
  // (with a compound's children), the heights a height field reads in place, and the entity
  // handle the body's user pointer points at. Members go in reverse order: the body first.
  struct OwnedBody {
    std::shared_ptr<std::vector<float>> heights;
    ShapeStore shapes;
    std::unique_ptr<btMotionState> motionState;
    std::unique_ptr<btRigidBody> body;
    BulletUserPointerData userData;
  };
  // Releases the records of bodies already out of the world.
  void releaseRetired();

  void collectDebugLines(PhysicsCache& cache);
  SystemRef<MeshRenderSystem> meshSystem{systemName::mesh};  // whose camera globals the lines use
  bool debugShadersMissing = false;                          // said once; their load is not tried again
  PhysicsCache* findCache(const Obj& obj);

  std::unique_ptr<btDefaultCollisionConfiguration> configuration;
  std::unique_ptr<btCollisionDispatcher> dispatcher;
  std::unique_ptr<btDbvtBroadphase> broadphase;
  std::unique_ptr<btSequentialImpulseConstraintSolver> solver;
  std::unique_ptr<btDiscreteDynamicsWorld> ownedWorld;
  // By entity id: the records of the bodies in the world (one per cache value with a body).
  std::unordered_map<unsigned, std::unique_ptr<OwnedBody>> liveBodies;
  std::vector<std::unique_ptr<OwnedBody>> retiredBodies;  // out of the world
};

/*
 * Turns entities' colliders into Bullet bodies and carries poses, velocities and debug lines
 * between the components and the physics world. enter stores an owning record in `liveBodies` and
 * returns a cache value with bare pointers into it, which other methods find by entity id. update
 * steers, steps and copies poses back to the Transforms; sync pushes Transforms into the bodies
 * and reads velocities out. exit moves a record to `retiredBodies`, which the next update or a
 * clear empties. Queries read the same world and broadphase, so initBullet must come before them
 * and before the first body.
 */
#include "engine/systems/physics/PhysicsSystem.h"

#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>
#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>

#include <cstdio>
#include <stdexcept>
#include <type_traits>

#include "engine/core/Camera.h"
#include "engine/runtime/Engine.h"
#include "engine/runtime/Scene.h"

namespace {

// Together with the limit of 10 sub-steps in update, this lets one call simulate at most 10/60 s,
// about 0.167 s; the time of a longer frame beyond that is dropped.
constexpr float kFixedStep = 1.0f / 60.0f;

btVector3 toBt(const glm::vec3& v) { return btVector3(v.x, v.y, v.z); }
glm::vec3 toGlm(const btVector3& v) { return glm::vec3(v.x(), v.y(), v.z()); }

// update uses this in both directions: it requests deactivation only when this is false and wakes
// the body only when it is true.
bool isSleepingOrDisabled(int state) { return state == ISLAND_SLEEPING || state == DISABLE_SIMULATION || state == 6; }

// A closest-hit ray that passes through one body.
struct CustomRayCallback : public btCollisionWorld::ClosestRayResultCallback {
  CustomRayCallback(const btVector3& from, const btVector3& to, int group, int mask, const btCollisionObject* ignored)
      : ClosestRayResultCallback(from, to), ignoredBody(ignored) {
    m_collisionFilterGroup = group;
    m_collisionFilterMask = mask;
  }

  // The test runs on broadphase proxies, so the ignored body is dropped before its shape is
  // tested. The filter must match both ways: with group 32 and mask 3, as isGrounded passes, a
  // proxy of group 1 or 2 qualifies (1 & 3 and 2 & 3 are non-zero) if its own mask contains bit
  // 32.
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    if (proxy->m_clientObject == ignoredBody) return false;
    return (proxy->m_collisionFilterGroup & m_collisionFilterMask) != 0 &&
           (m_collisionFilterGroup & proxy->m_collisionFilterMask) != 0;
  }

  btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool normalInWorldSpace) override {
    // A second guard: a result on the ignored body returns before the base class can record it as
    // the closest hit.
    if (ignoredBody && result.m_collisionObject == ignoredBody) return 1.0f;
    return ClosestRayResultCallback::addSingleResult(result, normalInWorldSpace);
  }

  const btCollisionObject* ignoredBody;
};

// `hit` is raised by the first reported point and never lowered, so each test needs a fresh
// callback.
struct ContactPairCallback : public btCollisionWorld::ContactResultCallback {
  btScalar addSingleResult(btManifoldPoint&, const btCollisionObjectWrapper*, int, int, const btCollisionObjectWrapper*,
                           int, int) override {
    hit = true;
    return 0.0f;
  }
  bool hit = false;
};

// Appends the entity of every broadphase leaf handed to it.
struct FrustumCallback : public btDbvt::ICollide {
  explicit FrustumCallback(std::vector<Obj>* list) : objs(list) {}
  // Leaves without a client object or a user pointer are skipped. The cast trusts the user
  // pointer's type, so a body added to this world by other code must leave it null or point it at
  // a BulletUserPointerData.
  void Process(const btDbvtNode* leaf) override {
    auto* proxy = static_cast<btBroadphaseProxy*>(leaf->data);
    if (!proxy) return;
    auto* object = static_cast<btCollisionObject*>(proxy->m_clientObject);
    if (!object) return;
    auto* data = static_cast<PhysicsSystem::BulletUserPointerData*>(object->getUserPointer());
    if (!data) return;
    objs->push_back(data->obj);
  }
  std::vector<Obj>* objs;
};

// Boxes overlap when their ranges meet on all three axes. Touching counts: 0..2 and 2..5 on x
// pass, 0..1.9 and 2..5 do not.
bool overlaps(const btDbvtVolume& volume, const btVector3& min, const btVector3& max) {
  const btVector3& vmin = volume.Mins();
  const btVector3& vmax = volume.Maxs();
  return vmax.x() >= min.x() && vmin.x() <= max.x() && vmax.y() >= min.y() && vmin.y() <= max.y() &&
         vmax.z() >= min.z() && vmin.z() <= max.z();
}

template <typename T>
T* keep(ShapeStore& store, T* shape) {
  store.emplace_back(shape);
  return shape;
}

}  // namespace

btCollisionShape* createDirectShape(DirectCollider& collider, Transform* /*transform*/, ShapeStore& store) {
  if (collider.valueless_by_exception()) {
    std::puts("Unknown collider type");
    return nullptr;
  }
  return std::visit(
      [&store](auto& c) -> btCollisionShape* {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, BoxCollider>) {
          // Bullet takes half extents, so a size of 2 on an axis becomes 1. The cylinder below
          // needs no halving because its collider already holds the half height.
          return keep(store, new btBoxShape(btVector3(c.size.x * 0.5f, c.size.y * 0.5f, c.size.z * 0.5f)));
        } else if constexpr (std::is_same_v<T, SphereCollider>) {
          return keep(store, new btSphereShape(c.radius));
        } else if constexpr (std::is_same_v<T, CapsuleCollider>) {
          return keep(store, new btCapsuleShape(c.radius, c.height));
        } else if constexpr (std::is_same_v<T, CylinderCollider>) {
          return keep(store, new btCylinderShape(btVector3(c.radius, c.halfHeight, c.radius)));
        } else if constexpr (std::is_same_v<T, TerrainCollider>) {
          const int width = static_cast<int>(c.samplesX);
          const int length = static_cast<int>(c.samplesZ);
          // Fewer than 2 samples would make enter divide by zero or less when it computes the
          // spacing, samples - 1. Writing !(size > 0) also rejects NaN. The count is checked last,
          // when width and length are known to be positive: a 129 by 129 field needs at least
          // 16641 heights.
          if (width < 2 || length < 2 || !(c.sizeX > 0.0f) || !(c.sizeZ > 0.0f) || !c.heights ||
              c.heights->size() < static_cast<size_t>(width) * static_cast<size_t>(length)) {
            std::puts("Invalid terrain collider");
            return nullptr;
          }
          // Bullet keeps the pointer to the heights and does not copy them, so enter must hold the
          // vector. The limits 0 and 1 fix the field's vertical bounds, which enter's placement
          // relies on, and up axis 1 is Y.
          return keep(store, new btHeightfieldTerrainShape(width, length, c.heights->data(), 1.0f, 0.0f, 1.0f, 1,
                                                           PHY_FLOAT, true));
        } else {
          std::puts("Unknown collider type");
          return nullptr;
        }
      },
      collider);
}

btCollisionShape* createShape(Collider& collider, Transform* transform, ShapeStore& store) {
  if (collider.valueless_by_exception()) {
    std::puts("Unknown collider type");
    return nullptr;
  }
  if (auto* direct = std::get_if<DirectCollider>(&collider)) return createDirectShape(*direct, transform, store);

  MultiCollider& multi = std::get<MultiCollider>(collider);
  if (multi.children.empty()) {
    std::puts("Unknown collider type");
    return nullptr;
  }
  // The compound stays outside the store until every child has succeeded, which is why the failure
  // path deletes it by hand. Children made before the failure remain in the store.
  auto* compound = new btCompoundShape(true, 0);
  for (TransformedCollider& child : multi.children) {
    btCollisionShape* shape = createDirectShape(child.collider, transform, store);
    if (!shape) {
      delete compound;
      return nullptr;
    }
    btTransform local;
    // A default btTransform is uninitialised, so the basis has to be set as well as the origin.
    local.setIdentity();
    local.setOrigin(toBt(child.offset));
    compound->addChildShape(local, shape);
  }
  return keep(store, compound);
}

PhysicsSystem::PhysicsSystem() = default;

PhysicsSystem::~PhysicsSystem() {
  // Bullet's order: bodies out of the world first, then the bodies, their motion states and
  // shapes, then the world, then the solver, broadphase, dispatcher and configuration.
  for (auto& [id, owned] : liveBodies) {
    if (ownedWorld) ownedWorld->removeRigidBody(owned->body.get());
  }
  liveBodies.clear();
  // Retired bodies left the world when they were retired, so their records only need freeing.
  retiredBodies.clear();
  // `world` is a bare alias of `ownedWorld` and would dangle after the reset.
  world = nullptr;
  ownedWorld.reset();
  solver.reset();
  broadphase.reset();
  dispatcher.reset();
  configuration.reset();
}

// The parts are built in dependency order, each constructor taking pointers to earlier ones. A
// second call keeps the world and its bodies and only sets the gravity and the drawer again.
void PhysicsSystem::initBullet(glm::vec3 gravity) {
  if (!ownedWorld) {
    btDefaultCollisionConstructionInfo info;
    configuration = std::make_unique<btDefaultCollisionConfiguration>(info);
    dispatcher = std::make_unique<btCollisionDispatcher>(configuration.get());
    broadphase = std::make_unique<btDbvtBroadphase>();
    solver = std::make_unique<btSequentialImpulseConstraintSolver>();
    ownedWorld = std::make_unique<btDiscreteDynamicsWorld>(dispatcher.get(), broadphase.get(), solver.get(),
                                                           configuration.get());
    world = ownedWorld.get();
  }
  world->setGravity(toBt(gravity));
  // Bullet stores this address; the drawer is a member of a system that cannot be copied, so it
  // stays put.
  world->setDebugDrawer(&debugDrawer);
}

// Builds the body in a local record first and files it under the entity id only at the end, so an
// early return leaves the world and `liveBodies` untouched.
std::optional<PhysicsCache> PhysicsSystem::enter(Obj obj) {
  Body* bodyComponent = obj.get<Body>();
  Transform* transform = obj.get<Transform>();
  PhysicsCache cache;
  cache.syncTransform = true;

  auto owned = std::make_unique<OwnedBody>();
  cache.shape = createShape(bodyComponent->collider, transform, owned->shapes);
  // Nothing can be simulated without a shape; what a failed compound made is referred to by
  // nothing and goes with the record here.
  if (!cache.shape) return cache;

  const float mass = bodyComponent->mass;
  // A mass of 0 keeps this zero inertia, and Bullet then treats the body as static.
  btVector3 inertia(0.0f, 0.0f, 0.0f);
  btTransform start;
  start.setIdentity();

  auto* direct = std::get_if<DirectCollider>(&bodyComponent->collider);
  TerrainCollider* terrain = direct ? std::get_if<TerrainCollider>(direct) : nullptr;
  if (terrain) {
    const glm::vec3 scale = transform->scale;
    // The scaling is the distance between neighbouring samples: a sizeX of 100 with 101 samples
    // gives 100 / 100 = 1 unit, times the entity's scale. Heights are in 0..1, so scale.y is the
    // full height range.
    cache.shape->setLocalScaling(btVector3(terrain->sizeX / (terrain->samplesX - 1.0f) * scale.x, scale.y,
                                           terrain->sizeZ / (terrain->samplesZ - 1.0f) * scale.z));
    // A later push from the Transform would replace the origin computed below with the bare
    // position.
    cache.syncTransform = false;
    // Bullet centres a height field on the middle of its height limits, hence the half scale on y.
    // With position.y 0 and scale.y 20 the origin is at 10, so height 0 lies at y 0 and height 1
    // at y 20.
    start.setOrigin(btVector3(transform->position.x * scale.x, transform->position.y + 0.5f * scale.y,
                              transform->position.z * scale.z));
    owned->heights = terrain->heights;
  } else {
    start.setOrigin(toBt(transform->position));
    const glm::quat& q = transform->rotation;
    // Bullet orders quaternion components x, y, z, w, while glm's constructor takes w first;
    // syncPhysicsToTransform does the reverse reordering.
    start.setRotation(btQuaternion(q.x, q.y, q.z, q.w));
  }
  if (mass > 0.0f) cache.shape->calculateLocalInertia(mass, inertia);

  owned->motionState = std::make_unique<btDefaultMotionState>(start);
  btRigidBody::btRigidBodyConstructionInfo info(mass, owned->motionState.get(), cache.shape, inertia);
  owned->body = std::make_unique<btRigidBody>(info);
  cache.body = owned->body.get();
  world->addRigidBody(cache.body);
  if (!terrain) syncTransformToPhysics(transform, cache.body);

  owned->userData = BulletUserPointerData{obj};
  // The record lives on the heap and only its unique_ptr moves between the map and the retired
  // list, so this address holds for the record's whole life.
  cache.body->setUserPointer(&owned->userData);
  // A record left under this id (an entity of another store whose value was never exited)
  // leaves the world now: its entity's value is gone, so nothing finds its body any more.
  std::unique_ptr<OwnedBody>& slot = liveBodies[obj.id];
  if (slot) {
    world->removeRigidBody(slot->body.get());
    retiredBodies.push_back(std::move(slot));
  }
  slot = std::move(owned);
  return cache;
}

void PhysicsSystem::exit(Obj obj) {
  auto it = cache.find(obj.id);
  // An entity without a cache value is ignored, so a repeated exit changes nothing.
  if (it == cache.end()) return;
  if (it->second.body) {
    auto owned = liveBodies.find(obj.id);
    // The slot may by now hold the body of another store's entity with the same id. Comparing
    // bodies keeps this exit from removing that one.
    if (owned != liveBodies.end() && owned->second->body.get() == it->second.body) {
      world->removeRigidBody(it->second.body);
      // The record is parked, not freed, so body pointers taken earlier this frame survive until
      // the next update.
      retiredBodies.push_back(std::move(owned->second));
      liveBodies.erase(owned);
    }
  }
  cache.erase(it);
}

void PhysicsSystem::clear(Scene* scene) {
  System::clear(scene);
  // Every value is gone now: a body still in the world belongs to an entity this scene does
  // not list (nothing can find it any more), so it leaves too.
  for (auto& [id, owned] : liveBodies) world->removeRigidBody(owned->body.get());
  liveBodies.clear();
  // Unlike exit, clear frees the records at once, so body pointers obtained before it are dead
  // afterwards.
  releaseRetired();
}

void PhysicsSystem::releaseRetired() { retiredBodies.clear(); }

void PhysicsSystem::update(std::vector<Obj> objs, float deltaTime) {
  // Freeing comes first, so a body pointer kept from before this update may dangle if its entity
  // has exited.
  releaseRetired();
  for (Obj& obj : objs) {
    PhysicsCache& entry = cache.at(obj.id);
    if (!entry.body) {
      std::puts("No body for obj");
      continue;
    }
    Movement* movement = obj.get<Movement>();
    if (!movement) continue;
    btRigidBody* body = entry.body;
    const int state = body->getActivationState();
    // With both vectors shorter than 0.01 the body counts as idle and may fall asleep. It gets no
    // steering this time, so gravity and contacts alone act on it.
    if (glm::length(movement->velocity) < 0.01f && glm::length(movement->impulse) < 0.01f) {
      if (!isSleepingOrDisabled(state)) body->setActivationState(WANTS_DEACTIVATION);
      continue;
    }
    // Waking comes before the impulses because Bullet does not integrate a sleeping body.
    if (isSleepingOrDisabled(state)) body->activate(false);
    const btVector3 velocity = body->getLinearVelocity();
    body->applyCentralImpulse((toBt(movement->velocity) - velocity) * body->getInvMass() * movement->gain);
    body->applyCentralImpulse(toBt(movement->impulse));
    // Clearing makes the push one-shot; otherwise it would be applied again on every update.
    movement->impulse = glm::vec3(0.0f);
  }

  // Time short of a whole sub-step is carried over: 0.02 s runs one sub-step and keeps about
  // 0.0033 s, and the motion states receive a pose interpolated for that remainder.
  world->stepSimulation(deltaTime, 10, kFixedStep);

  for (Obj& obj : objs) {
    PhysicsCache& entry = cache.at(obj.id);
    if (!entry.body) {
      std::puts("No body for obj");
      continue;
    }
    // A static body's lines are gathered once and reused; those of other bodies are rebuilt after
    // each step.
    if (!entry.body->isStaticObject() || entry.vertices.empty()) collectDebugLines(entry);
    syncPhysicsToTransform(entry.body, obj.get<Transform>());
  }
}

// Bullet writes into the shared drawer, so its list is moved into the entry and emptied before the
// next body's turn. Rays recorded since the last emptying are in the list too and go with this
// entry. Each line yields two vertices, so 12 lines make 24.
void PhysicsSystem::collectDebugLines(PhysicsCache& entry) {
  const btVector3 colour = entry.body->wantsSleeping() ? btVector3(0.0f, 1.0f, 0.0f) : btVector3(1.0f, 1.0f, 1.0f);
  world->debugDrawObject(entry.body->getWorldTransform(), entry.shape, colour);
  entry.vertices.clear();
  entry.vertices.reserve(debugDrawer.lines.size() * 2);
  for (const DebugLine& line : debugDrawer.lines) {
    entry.vertices.push_back({line.from, line.colour});
    entry.vertices.push_back({line.to, line.colour});
  }
  debugDrawer.lines.clear();
}

void PhysicsSystem::sync() {
  Scene* scene = engine->scene;
  std::vector<Obj> objs = collect(scene);
  // This must precede the loop, whose at() requires a cache value for every collected entity.
  syncObjs(objs);
  for (Obj& obj : objs) {
    PhysicsCache& entry = cache.at(obj.id);
    if (!entry.body) continue;
    // An entity with a Movement is driven by the simulation, so only its velocity is read back and
    // its Transform is not pushed.
    if (Movement* movement = obj.get<Movement>()) {
      movement->velocity = toGlm(entry.body->getLinearVelocity());
    } else if (entry.syncTransform) {
      syncTransformToPhysics(obj.get<Transform>(), entry.body);
    }
  }
}

void PhysicsSystem::syncTransformToPhysics(Transform* transform, btRigidBody* body) {
  btTransform t;
  t.setOrigin(toBt(transform->position));
  const glm::quat& q = transform->rotation;
  t.setBasis(btMatrix3x3(btQuaternion(q.x, q.y, q.z, q.w)));
  body->setWorldTransform(t);
  // syncPhysicsToTransform reads the motion state first, so leaving it at the old pose would let
  // the next update undo this push for a static body.
  if (btMotionState* motion = body->getMotionState()) motion->setWorldTransform(t);
  // The broadphase handle is null until the body is in the world, and then there is no box to
  // refresh.
  if (world && body->getBroadphaseHandle()) world->updateSingleAabb(body);
}

void PhysicsSystem::syncPhysicsToTransform(btRigidBody* body, Transform* transform) {
  btTransform t;
  if (btMotionState* motion = body->getMotionState()) {
    motion->getWorldTransform(t);
  } else {
    t = body->getWorldTransform();
  }
  transform->position = toGlm(t.getOrigin());
  const btVector3& angular = body->getAngularFactor();
  // With rotation locked on all axes the simulation has no say in it, so the Transform keeps its
  // own rotation and game code can turn the entity freely.
  if (angular.x() == 0.0f && angular.y() == 0.0f && angular.z() == 0.0f) return;
  const btQuaternion r = t.getRotation();
  transform->rotation = glm::quat(r.w(), r.x(), r.y(), r.z());
}

PhysicsCache* PhysicsSystem::findCache(const Obj& obj) {
  // Without a store the id means nothing and might equal a real entity's, so it is not looked up.
  if (!obj.manager) return nullptr;
  auto it = cache.find(obj.id);
  return it == cache.end() ? nullptr : &it->second;
}

btRigidBody* PhysicsSystem::getBody(Obj obj) {
  PhysicsCache* entry = findCache(obj);
  return entry ? entry->body : nullptr;
}

// Both bodies must be non-null, and getBody can return null, so callers have to check first.
bool PhysicsSystem::checkCollision(btRigidBody* a, btRigidBody* b) const {
  ContactPairCallback callback;
  world->contactPairTest(a, b, callback);
  return callback.hit;
}

std::optional<RayHit> PhysicsSystem::rayCast(glm::vec3 from, glm::vec3 to, Obj ignore, int group, int mask) {
  std::optional<BulletRayHit> hit = rayCast(btVector3(from.x, from.y, from.z), btVector3(to.x, to.y, to.z),
                                            std::move(ignore), group, mask);
  if (!hit) return std::nullopt;
  return RayHit{toGlm(hit->point), toGlm(hit->normal), hit->body, hit->obj};
}

std::optional<BulletRayHit> PhysicsSystem::rayCast(btVector3 from, btVector3 to, Obj ignore, int group, int mask) {
  // A null handle gives a null body here, which matches no proxy, so nothing is ignored.
  CustomRayCallback callback(from, to, group, mask, getBody(ignore));
  world->rayTest(from, to, callback);
  if (!callback.hasHit()) {
    // The whole segment is recorded in either case, cyan for a miss and magenta for a hit, and
    // waits in the drawer until update collects lines.
    debugDrawer.drawLine(from, to, btVector3(0.0f, 1.0f, 1.0f));
    return std::nullopt;
  }
  debugDrawer.drawLine(from, to, btVector3(1.0f, 0.0f, 1.0f));
  // upcast returns null when the object hit is not a rigid body, so a hit can carry a null body.
  // Likewise `obj` stays default when there is no user pointer.
  btRigidBody* body = const_cast<btRigidBody*>(btRigidBody::upcast(callback.m_collisionObject));
  Obj obj;
  if (auto* data = static_cast<BulletUserPointerData*>(callback.m_collisionObject->getUserPointer())) obj = data->obj;
  return BulletRayHit{callback.m_hitPointWorld, callback.m_hitNormalWorld, body, obj};
}

bool PhysicsSystem::isGrounded(Obj obj) {
  Body* bodyComponent = obj.get<Body>();
  PhysicsCache& entry = cache.at(obj.id);
  // This comes before the collider check, so an entity whose collider made no shape gets false and
  // not the exception below.
  if (!entry.body) return false;

  const CapsuleCollider* capsule = nullptr;
  glm::vec3 offset(0.0f);
  if (auto* direct = std::get_if<DirectCollider>(&bodyComponent->collider)) {
    capsule = std::get_if<CapsuleCollider>(direct);
  } else if (auto* multi = std::get_if<MultiCollider>(&bodyComponent->collider); multi && !multi->children.empty()) {
    // Only the first child is considered: a compound with its capsule further down the list
    // throws.
    capsule = std::get_if<CapsuleCollider>(&multi->children.front().collider);
    offset = multi->children.front().offset;
  }
  if (!capsule) throw std::runtime_error("Unsupported collider type, only implemented for capsule");

  const btVector3 from = entry.body->getWorldTransform().getOrigin() + toBt(offset);
  // From the capsule's centre, radius plus half the cylinder reaches its lowest point, and 0.3
  // goes beyond it. With radius 0.5 and height 1 the ray is 1.3 long. The margin matters on
  // slopes: at 45° a resting capsule of radius 0.5 has the ground about 0.21 below its lowest
  // point.
  const btVector3 to = from - btVector3(0.0f, capsule->radius + 0.5f * capsule->height + 0.3f, 0.0f);
  // The ray starts inside the entity's own capsule, which it must not report as ground.
  std::optional<BulletRayHit> hit = rayCast(from, to, obj, 32, 3);
  // The normal's y is the cosine of the slope: 45° gives 0.707 and passes, 46° gives 0.695 and
  // fails.
  return hit && hit->normal.y() > 0.7f;
}

// Tests against the axis-aligned box around the corners, which is larger than the frustum, so
// entities slightly outside the view can be returned.
std::vector<Obj> PhysicsSystem::cullFrustum(Camera& camera) {
  std::vector<Obj> objs;
  const std::vector<glm::vec3>& corners = camera.getFrustumCornersWorldSpace();
  if (corners.empty()) return objs;
  glm::vec3 lo = corners.front();
  glm::vec3 hi = corners.front();
  for (const glm::vec3& c : corners) {
    lo = glm::min(lo, c);
    hi = glm::max(hi, c);
  }
  const btVector3 min = toBt(lo);
  const btVector3 max = toBt(hi);

  FrustumCallback callback(&objs);
  std::vector<const btDbvtNode*> stack;
  stack.reserve(64);
  // Bullet's broadphase keeps recently moved objects in one tree and settled ones in the other, so
  // both are walked. std::cref keeps the list from copying the trees.
  for (const btDbvt& tree : {std::cref(broadphase->m_sets[btDbvtBroadphase::DYNAMIC_SET]),
                             std::cref(broadphase->m_sets[btDbvtBroadphase::FIXED_SET])}) {
    if (!tree.m_root) continue;
    stack.clear();
    stack.push_back(tree.m_root);
    while (!stack.empty()) {
      const btDbvtNode* node = stack.back();
      stack.pop_back();
      // A node's volume encloses its children, so one failed test discards the whole subtree.
      if (!overlaps(node->volume, min, max)) continue;
      if (node->isinternal()) {
        stack.push_back(node->childs[0]);
        stack.push_back(node->childs[1]);
      } else {
        callback.Process(node);
      }
    }
  }
  return objs;
}

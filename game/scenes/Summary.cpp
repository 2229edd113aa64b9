#include "game/scenes/Summary.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <glm/geometric.hpp>

#include "engine/runtime/Engine.h"
#include "engine/platform/Input.h"
#include "engine/platform/Window.h"
#include "engine/render/Renderer.h"
#include "engine/systems/Components.h"
#include "engine/core/Transform.h"
#include "engine/systems/intent/IntentSystem.h"
#include "engine/systems/mesh/MeshRenderSystem.h"
#include "engine/systems/terrain/TerrainSystem.h"
#include "engine/systems/ui/UISystem.h"
#include "game/Components.h"
#include "game/scenes/CameraGlobals.h"
#include "game/scenes/GameRules.h"
#include "game/scenes/SceneSystems.h"
#include "game/systems/BulletSystem.h"

namespace {

Transform centred(glm::vec3 position, glm::vec3 scale) {
  Transform transform;
  transform.position = position;
  transform.scale = scale;
  return transform;
}

UIElement centredElement() {
  UIElement element;
  element.anchor = UIElement::CENTER;
  return element;
}

}  // namespace

void Summary::init() {
  engine->window->setCursorMode(CursorMode::Normal);

  manager = finished->manager;
  names = finished->names;
  flush();  // what the game's last frame added (a shot, say) must be found by the queries below

  std::vector<Obj> players = query<Player>();
  Obj player = players.empty() ? Obj{} : players.front();

  for (Obj& element : query<UIElement>()) kill(element);
  for (Obj& bullet : query<Bullet>()) kill(bullet);

  bool nearBoss = false;
  // Walk a copy: kills do not change the name map, but the walk must not depend on that.
  const auto entries = names;
  for (const auto& [id, name] : entries) {
    Obj obj{manager.get(), id, name};
    switch (summaryNameRule(name)) {
      case SummaryNameRule::KILL:
        kill(obj);
        break;
      case SummaryNameRule::BOSS: {
        Transform* playerPlace = player.manager ? player.get<Transform>() : nullptr;
        Transform* bossPlace = obj.get<Transform>();
        if (obj.get<Enemy>() && playerPlace && bossPlace) {
          nearBoss = glm::distance(playerPlace->position, bossPlace->position) < kNearBossDistance;
        }
        break;
      }
      case SummaryNameRule::KEEP:
        break;
    }
  }

  if (won && player.manager) {
    if (StaticMesh* robot = player.get<StaticMesh>()) robot->visible = false;
  }

  const WindowSize size = engine->window->getSize();
  UIElement overlay = centredElement();
  overlay.content = UIElement::Box{{0.0f, 0.0f, 0.0f, 0.67f}};
  spawn("overlay")
      .add(centred({0.0f, 0.0f, 0.0f}, {static_cast<float>(size.width), static_cast<float>(size.height), 1.0f}))
      .add(overlay);

  const int remark = nearBoss ? 0 : std::rand() % 5;
  const std::string message = summaryMessage(kills, won, nearBoss, remark);
  // As large as the window's width lets it be: some messages are wider than 1280 pixels.
  const auto* ui = engine->getSystem<UISystem>(systemName::uiSystem);
  const float messageSize = summaryMessageSize(ui ? ui->textWidth(message) : 0.0f,
                                               static_cast<float>(engine->renderer->drawExtent().width));
  UIElement score = centredElement();
  score.content = UIElement::Text{message, {1.0f, 1.0f, 1.0f, 1.0f}};
  spawn("txtScore").add(centred({0.0f, 200.0f, 0.0f}, glm::vec3(messageSize))).add(score);

  UIElement button = centredElement();
  UIElement::Button playAgain;
  playAgain.color = {0.8f, 0.8f, 0.8f, 0.8f};
  playAgain.hoverColor = {1.0f, 1.0f, 1.0f, 1.0f};
  playAgain.onClick = [this](MouseClickEvent) {
    if (armed) trigger = "restart_game";
  };
  button.content = playAgain;
  spawn("btnPlayAgain").add(centred({0.0f, 0.0f, 0.0f}, {300.0f, 50.0f, 1.0f})).add(button);

  UIElement label = centredElement();
  label.content = UIElement::Text{playAgainLabel(won), {0.0f, 0.0f, 0.0f, 1.0f}};
  spawn("lblPlayAgain").add(centred({0.0f, 0.0f, 0.0f}, {50.0f, 50.0f, 50.0f})).add(label);

  engine->renderer->clearColor = {0.01f, 0.01f, 0.01f, 1.0f};
  if (auto* terrain = engine->getSystem<TerrainSystem>(systemName::terrain)) terrain->setWireframe(true);

  std::vector<Obj> cameras = engine->scene->query<CameraComp>();
  if (!cameras.empty()) {
    camera = cameras.front();
    camera.get<CameraComp>()->followOffset.z = 50.0f;
    // Nothing feeds the camera's control here: what the game's last frame left in it (the
    // mouse offset above all) would turn the camera every frame.
    if (Control* control = camera.get<Control>()) *control = Control{};
  }
  // Cursor movement gathered while the game ended is nobody's.
  engine->input->getOffsets();
}

void Summary::update(float /*deltaTime*/) {
  if (!armed && engine->input->mouseBtn(MouseBtn::Left, RELEASE)) armed = true;
  runUpdate(*engine, kSummarySystems, *this);

  // The mesh and terrain systems draw from the summary's camera, as they did from the game's.
  CameraComp* view = camera.manager ? camera.get<CameraComp>() : nullptr;
  Transform* place = camera.manager ? camera.get<Transform>() : nullptr;
  if (!view || !place) return;
  cameraGlobals.share(*engine, view->camera, place->position);
}

void Summary::draw(Context& /*context*/, RenderPassStage stage) { runPass(*engine, kSummarySystems, stage, *this); }

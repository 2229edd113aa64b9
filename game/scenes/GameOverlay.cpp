// The play scene's overlay, pause screen, input listeners and keys.
#include <cstdio>
#include <string>

#include "engine/assets/AssetManager.h"
#include "engine/assets/Texture.h"
#include "engine/runtime/Engine.h"
#include "engine/platform/Input.h"
#include "engine/platform/Window.h"
#include "engine/core/Transform.h"
#include "engine/systems/audio/AudioSystem.h"
#include "engine/systems/ui/UISystem.h"
#include "game/controllers/EnemyController.h"
#include "game/controllers/PlayerController.h"
#include "game/scenes/Game.h"
#include "game/scenes/GameRules.h"

#if ORBEL_ALTERNATE_SOUND_SET
#include "game/SoundSetSwitch.h"
// Defined in both builds so that onKey can pass it to gameKey without an #if of its own.
constexpr bool kAlternateSoundSet = true;
#else
constexpr bool kAlternateSoundSet = false;
#endif

namespace {

// Spawns one overlay entity from a place and a UIElement. The returned handle is what later code
// uses to change the element, so callers keep it only for elements that change.
Obj element(Game& game, const char* name, glm::vec3 position, glm::vec3 scale, UIElement::Anchor anchor,
            decltype(UIElement::content) content, bool hidden = false) {
  Transform place;
  place.position = position;
  place.scale = scale;
  UIElement ui;
  ui.anchor = anchor;
  ui.content = std::move(content);
  ui.hidden = hidden;
  Obj obj = game.spawn(name);
  obj.add(place).add(ui);
  return obj;
}

const glm::vec4 kWhite{1.0f, 1.0f, 1.0f, 1.0f};

}  // namespace

// Compares addresses, so a game that still exists after another scene took over answers false and
// its listeners stay idle.
bool Game::isCurrent() const { return engine->scene == static_cast<const Scene*>(this); }

// Registers the three callbacks and keeps their InputListener objects, whose lifetime holds the
// places in the Input's lists. The lambdas capture this, so they must not outlive the scene.
void Game::installListeners() {
  Input& input = *engine->input;
  // Drops earlier registrations first; a second call would otherwise make each event act twice,
  // and a pause toggled twice does nothing.
  listeners.clear();
  listeners.push_back(input.addBtnListener([this](const BtnEvent& event) { onButton(event); }));
  listeners.push_back(input.addKeyListener([this](const KeyEvent& event) { onKey(event); }));
  listeners.push_back(input.addMouseClickListener([this](const MouseClickEvent& event) { onMouseClick(event); }));
#if ORBEL_ALTERNATE_SOUND_SET
  // The set that plays is the audio system's, which outlives every game.
  if (auto* audio = engine->getSystem<AudioSystem>(systemName::audio)) superiorSounds = audio->usesSuperiorSounds();
#endif
}

// Needs the player to exist already, because its id is the key under which the health bar is
// registered at the end.
void Game::buildOverlay() {
  AssetManager& assets = *engine->assetManager;
  element(*this, "Crosshair", {0.0f, 0.0f, 0.0f}, {20.0f, 20.0f, 20.0f}, UIElement::CENTER,
          UIElement::Image{assets.load<Texture>("crosshair.png")});
  element(*this, "Mission", {20.0f, 42.0f, 0.0f}, {64.0f, 64.0f, 64.0f}, UIElement::TOP_LEFT,
          UIElement::Text{"Mission", kWhite});
  scoreText = element(*this, "Score", {42.0f, 126.0f, 0.0f}, {42.0f, 42.0f, 42.0f}, UIElement::TOP_LEFT,
                      UIElement::Text{"Start cleansing this useful world of its useless population.", kWhite});
  // Starts hidden; update shows it through this handle when the kill target is reached.
  rocketHint = element(*this, "goToRocketText", {42.0f, 168.0f, 0.0f}, {42.0f, 42.0f, 42.0f}, UIElement::TOP_LEFT,
                       UIElement::Text{"Perfect, now get in your rocket! Press \"H\" for guidance.", kWhite}, true);
  element(*this, "player healthbar outline", {100.0f, 80.0f, 0.0f}, {300.0f, 35.0f, 1.0f}, UIElement::BOTTOM_LEFT,
          UIElement::Box{{0.05f, 0.05f, 0.05f, 1.0f}});
  // Has the same place and size as the outline spawned just before it, so a change to one has to
  // be made to the other.
  Obj bar = element(*this, "player healthbar", {100.0f, 80.0f, 0.0f}, {300.0f, 35.0f, 1.0f}, UIElement::BOTTOM_LEFT,
                    UIElement::Box{{0.042f, 0.42f, 0.042f, 1.0f}});
  Obj text = element(*this, "player health", {100.0f, 68.0f, 0.0f}, {35.0f, 35.0f, 35.0f}, UIElement::BOTTOM_LEFT,
                     UIElement::Text{"100/100", kWhite});
  // The three pause elements start hidden, matching paused = false, and are collected so that
  // showMenu can switch them together.
  pauseScreen.push_back(element(*this, "Pause screen overlay", {0.0f, 0.0f, 0.0f}, {10000.0f, 10000.0f, 10000.0f},
                                UIElement::CENTER, UIElement::Box{{0.0f, 0.0f, 0.0f, 0.9f}}, true));
  pauseScreen.push_back(element(*this, "Pause screen text", {0.0f, 0.0f, 0.0f}, {64.0f, 64.0f, 64.0f},
                                UIElement::CENTER, UIElement::Text{"PAUSED", kWhite}, true));
  pauseScreen.push_back(element(*this, "Pause screen text 2", {0.0f, -100.0f, 0.0f}, {32.0f, 32.0f, 32.0f},
                                UIElement::CENTER, UIElement::Text{"Press anywhere to continue", kWhite}, true));

  // The controllers belong to the engine, not to this scene, so each new game has to hand them its
  // own elements. insert_or_assign also replaces an entry left under the same player id, where
  // insert would keep the old one.
  if (auto* enemies = engine->getSystem<EnemyController>(systemName::enemyController)) enemies->score = scoreText;
  if (auto* controller = engine->getSystem<PlayerController>(systemName::playerController)) {
    controller->healthbars.insert_or_assign(player.id, PlayerController::Healthbar{bar, text});
  }
}

// The one place that changes the pause state: elements, flag and cursor mode move together.
// Setting paused directly would leave the screen or the cursor in the other state.
void Game::showMenu(bool show) {
  for (Obj& entry : pauseScreen) {
    if (UIElement* ui = entry.get<UIElement>()) ui->hidden = !show;
  }
  paused = show;
  engine->window->setCursorMode(show ? CursorMode::Normal : CursorMode::Disabled);
  // Cursor movement made while paused (or in the click that ends the pause) must not turn
  // the camera all at once in the next frame.
  if (!show) engine->input->getOffsets();
}

void Game::onButton(const BtnEvent& event) {
  if (!isCurrent()) return;
  // Only the press counts; acting on the release as well would undo the toggle at once.
  if (event.button == BTN::B0 && event.action == PRESS) showMenu(!paused);
}

void Game::onMouseClick(const MouseClickEvent& event) {
  if (!isCurrent()) return;
  // A click can end a pause but not start one, so clicks during play pass without effect here.
  if (event.action == PRESS && paused) showMenu(false);
}

// gameKey decides what a key means and this switch only carries it out. The free camera and
// wireframe flags take effect when update next copies them to the camera and the terrain.
void Game::onKey(const KeyEvent& event) {
  if (!isCurrent()) return;
  switch (gameKey(event, kAlternateSoundSet)) {
    case GameKey::PHYSICS_DEBUG:
      physicsDebug = !physicsDebug;
      break;
    case GameKey::FREE_CAMERA:
      freeCamera = !freeCamera;
      break;
    case GameKey::WIREFRAME:
      wireframe = !wireframe;
      break;
    case GameKey::UI:
      showUi = !showUi;
      break;
    case GameKey::QUIT:
      engine->quit = true;
      break;
    case GameKey::FULLSCREEN:
      toggleFullscreen();
      break;
    case GameKey::SOUND_SET:
      switchSoundSet();
      break;
    case GameKey::NONE:
      break;
  }
}

void Game::toggleFullscreen() {
  Window& window = *engine->window;
  if (!engine->fullscreen) {
    // The flag changes only after the window has really switched, so after a failure the next key
    // press tries to enter full screen again instead of leaving it.
    if (!window.enterFullScreen()) {
      std::printf("No monitor or video mode for full screen; staying in a window\n");
      return;
    }
    engine->fullscreen = true;
  } else {
    engine->fullscreen = false;
    window.leaveFullScreen();
  }
}

void Game::switchSoundSet() {
#if ORBEL_ALTERNATE_SOUND_SET
  // The :: calls the free function, not this method. Its result is stored so that the scene's flag
  // follows the audio system. In a build without the second set the body is empty, and gameKey
  // never returns SOUND_SET there.
  if (auto* audio = engine->getSystem<AudioSystem>(systemName::audio)) superiorSounds = ::switchSoundSet(*audio);
#endif
}

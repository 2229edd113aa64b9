// The title screen: the title picture and the start button "[SPACE] START GAME" over a small
// lit landscape (a patch of Perlin terrain, a torii gate on it, a sun with shadows, black fog
// and the "Space4" sky), seen from a fixed camera. Space (logical button 6) or a left click
// on the button stores "restart_game", upon which the application starts a game.
//
// The application owns the scene; init builds it once (a second call does nothing). Its
// entities live in its own store and are killed by the application's restart. The button's
// click handler captures the scene and is stored in the button's UIElement, so it lives and
// dies with the scene's entities. Main thread only.
#pragma once

#include "engine/core/ECS.h"
#include "engine/runtime/Scene.h"
#include "game/scenes/CameraGlobals.h"

class AssetManager;
struct TitleLayout;

class Menu : public ActiveScene {
 public:
  explicit Menu(Engine* engine) : ActiveScene(engine) {}

  void init() override;
  void update(float deltaTime) override;
  void draw(Context& context, RenderPassStage stage) override;

  Obj camera;
  Obj terrain;

 private:
  void spawnTitleAndButton(const TitleLayout& layout, AssetManager& assets);

  CameraGlobals cameraGlobals;
};

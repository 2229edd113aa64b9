#include "game/App.h"

#include "engine/platform/Window.h"

App::App(WindowProperties* properties, VolumeProperties volume) : Engine(properties), volume(volume) {}

void App::init() {}

void App::update() {}

void App::draw(Context& /*context*/, RenderPassStage /*stage*/) {}

void App::cleanUp() {}

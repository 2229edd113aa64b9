// The systems each screen runs, in order: its update, its shadow pass and its geometry pass.
// The screens walk these tables with runUpdate and runPass (SystemOrder.h); each runs its
// update steps at one point of its own update (the game only while it is not paused).
#pragma once

#include "game/SystemNames.h"
#include "game/scenes/Game.h"
#include "game/scenes/Menu.h"
#include "game/scenes/Summary.h"
#include "game/scenes/SystemOrder.h"

// The title screen: the button, the ground and the fixed camera; the lit ground with the torii
// gate under the sky, and the title and button over it.
inline constexpr SystemStep<Menu> kMenuSystems[] = {
    {FramePart::UPDATE, systemName::uiSystem},
    {FramePart::UPDATE, systemName::terrain},
    {FramePart::UPDATE, systemName::camera},
    {FramePart::SHADOW, systemName::mesh},
    {FramePart::SHADOW, systemName::terrain},
    {FramePart::GEOMETRY, systemName::terrain},
    {FramePart::GEOMETRY, systemName::mesh},
    {FramePart::GEOMETRY, systemName::skybox},
    {FramePart::GEOMETRY, systemName::uiSystem},
};

// The play screen: the whole simulation; the world, the projectiles, the physics debug lines
// while P has them shown, the sky, and the interface unless U has hidden it.
inline constexpr SystemStep<Game> kGameSystems[] = {
    {FramePart::UPDATE, systemName::terrain},
    {FramePart::UPDATE, systemName::intent},
    {FramePart::UPDATE, systemName::camera},
    {FramePart::UPDATE, systemName::playerController},
    {FramePart::UPDATE, systemName::skinning},
    {FramePart::UPDATE, systemName::enemyController},
    {FramePart::UPDATE, systemName::turretController},
    {FramePart::UPDATE, systemName::didozodiController},
    {FramePart::UPDATE, systemName::bullet},
    {FramePart::UPDATE, systemName::physics},
    {FramePart::UPDATE, systemName::itemSystem},
    {FramePart::SHADOW, systemName::mesh},
    {FramePart::SHADOW, systemName::terrain},
    {FramePart::GEOMETRY, systemName::terrain},
    {FramePart::GEOMETRY, systemName::mesh},
    {FramePart::GEOMETRY, systemName::bullet},
    {FramePart::GEOMETRY, systemName::physics, &Game::physicsDebug},
    {FramePart::GEOMETRY, systemName::skybox},
    {FramePart::GEOMETRY, systemName::uiSystem, &Game::showUi},
};

// The summary: the camera and the interface only, over the frozen world (no sky).
inline constexpr SystemStep<Summary> kSummarySystems[] = {
    {FramePart::UPDATE, systemName::camera},
    {FramePart::UPDATE, systemName::uiSystem},
    {FramePart::SHADOW, systemName::mesh},
    {FramePart::SHADOW, systemName::terrain},
    {FramePart::GEOMETRY, systemName::terrain},
    {FramePart::GEOMETRY, systemName::mesh},
    {FramePart::GEOMETRY, systemName::uiSystem},
};

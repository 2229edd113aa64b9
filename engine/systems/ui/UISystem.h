// Overlay elements and their mouse handling ("ui-system").
//
// An overlay element is an entity with a Transform and a UIElement: a text, an image, a
// button, a box or (monostate) a plain white quad. Its Transform places it in pixels: a quad
// element covers 2 * scale.x by 2 * scale.y pixels, and `anchor` says what the position
// measures: 0 the top-left corner from the frame's top-left (y down), 1 the centre from the
// frame's centre (y up), 2 the bottom-left corner from the frame's bottom-left (y up). Other
// anchor values are drawn centred from the bottom-left and never hit.
//
// isInside is the hit test, in window coordinates (the cursor's unit): the element's
// position (not its size) is divided by the device pixel ratio, and every comparison is
// strict, so a cursor on the border is outside.
//
// UISystem::update makes buttons follow the mouse: `hovered` is the hit test of the cursor;
// while hovered, a left button that is down and was not yet counted calls onClick once with
// {button 0, press, no modifiers} and sets `pressed`; a released button, or leaving the
// element, clears `pressed`. So each press clicks once, also when the cursor arrives with the
// button already held. A button without a click handler does nothing. `hidden` does not
// matter here. Other kinds of element are never changed.
//
// Drawing (font, quads, pipelines, the per-element GPU data and the draw itself) lives in
// UIDraw.cpp and is described there.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "engine/core/Camera.h"
#include "engine/core/Transform.h"
#include "engine/platform/Input.h"
#include "engine/platform/Window.h"
#include "engine/render/BufferManager.h"
#include "engine/render/DescriptorManager.h"
#include "engine/runtime/System.h"
#include "engine/systems/AssetSeam.h"
#include "engine/systems/DeferredRelease.h"

class Font;

struct UIElement {
  enum Anchor : int32_t { TOP_LEFT = 0, CENTER = 1, BOTTOM_LEFT = 2 };

  struct Text {
    std::string text;
    glm::vec4 color{1.0f};
  };
  struct Image {
    AssetHandle<Texture> texture;
  };
  struct Button {
    glm::vec4 color{1.0f};
    glm::vec4 hoverColor{1.0f};
    bool hovered = false;
    bool pressed = false;
    std::function<void(MouseClickEvent)> onClick;
  };
  struct Box {
    glm::vec4 color{1.0f};
  };

  Anchor anchor = TOP_LEFT;
  std::variant<std::monostate, Text, Image, Button, Box> content;
  bool hidden = false;
};

struct UISystemCache {
  DescriptorSetHandle descriptorSet;                // "layout:single:image": the element's texture
  std::shared_ptr<BufferAccess const> positions;    // the text mesh; empty until one is built
  std::shared_ptr<BufferAccess const> texCoords;
  std::string pipeline;  // "pipeline:ui:text" for texts, "pipeline:ui" for the rest
  std::string text;      // the text the current text mesh was built from
  bool textured = false;  // a texture was written into the set
};

bool isInside(float x, float y, float w, float h, UIElement::Anchor anchor, float mouseX, float mouseY,
              WindowSize window, glm::vec2 pixelRatio);

class UISystem : public System<UISystemCache, Transform, UIElement> {
 public:
  UISystem() { camera.type = 1; }

  std::optional<UISystemCache> enter(Obj element) override;
  void update(std::vector<Obj> elements, float deltaTime) override;

  // Drawing (UIDraw.cpp).
  void initSystem();
  void draw(Context* context, std::vector<Obj> elements, RenderPassStage stage) override;
  void exit(Obj element) override;
  // The width in pixels of a text element's text at scale 1, as its mesh is built (the right
  // edge of its last glyph with an area); 0 while the font is not loaded.
  float textWidth(const std::string& text) const;

  AssetHandle<Font> font;
  BufferHandle quadBuffer;
  std::shared_ptr<BufferAccess const> quadPositions;
  std::shared_ptr<BufferAccess const> quadTexCoords;
  Camera camera;
  DeferredRelease deferred;

 private:
  void enterGpu(Obj element, UISystemCache& cache);
  void rebuildText(const UIElement& element, const std::string& text, UISystemCache& cache);
};

/*
 * Hit-tests the cursor against overlay elements and turns the held left mouse button into single
 * clicks. enter chooses the pipeline and has enterGpu fill the GPU part of the entry that update
 * later looks up by entity id. The click latch is kept in the button component itself, so it
 * carries over from one update to the next.
 */
#include "engine/systems/ui/UISystem.h"

#include "engine/runtime/Engine.h"

bool isInside(float x, float y, float w, float h, UIElement::Anchor anchor, float mouseX, float mouseY,
              WindowSize window, glm::vec2 pixelRatio) {
  if (pixelRatio.x != 1.0f || pixelRatio.y != 1.0f) {
    x /= pixelRatio.x;
    y /= pixelRatio.y;
  }
  const float width = static_cast<float>(window.width);
  const float height = static_cast<float>(window.height);
  switch (anchor) {
    case UIElement::TOP_LEFT:
      return x < mouseX && mouseX < x + w && y < mouseY && mouseY < y + h;
    case UIElement::CENTER: {
      // Moves the cursor to centre-based, y-up coordinates: in an 800 x 600 window, (500, 200)
      // becomes (100, 100).
      const float mx = mouseX - width * 0.5f;
      const float my = height * 0.5f - mouseY;
      return x - w * 0.5f < mx && mx < x + w * 0.5f && y - h * 0.5f < my && my < y + h * 0.5f;
    }
    case UIElement::BOTTOM_LEFT: {
      const float my = height - mouseY;
      return x < mouseX && mouseX < x + w && y < my && my < y + h;
    }
  }
  return false;
}

std::optional<UISystemCache> UISystem::enter(Obj element) {
  UISystemCache cache;
  const UIElement* ui = element.get<UIElement>();
  // Text meshes are triangle lists, while the shared quad is drawn as a fan.
  cache.pipeline = std::holds_alternative<UIElement::Text>(ui->content) ? "pipeline:ui:text" : "pipeline:ui";
  enterGpu(element, cache);
  return cache;
}

void UISystem::update(std::vector<Obj> elements, float /*deltaTime*/) {
  // Kept by the window from its size events: reading them asks the window system nothing.
  const glm::vec2 ratio = engine->window->getDevicePixelRatio();
  const WindowSize window = engine->window->getSize();
  for (Obj& obj : elements) {
    (void)cache.at(obj.id);
    const glm::dvec2 cursor = engine->input->getMousePos();
    UIElement* element = obj.get<UIElement>();
    auto* button = std::get_if<UIElement::Button>(&element->content);
    if (!button) continue;

    const Transform* t = obj.get<Transform>();
    // The quad spans -1 to 1, so scale is half the size: scale.x 50 gives a width of 100.
    button->hovered = isInside(t->position.x, t->position.y, 2.0f * t->scale.x, 2.0f * t->scale.y, element->anchor,
                               static_cast<float>(cursor.x), static_cast<float>(cursor.y), window, ratio);
    if (!button->hovered) {
      button->pressed = false;
      continue;
    }
    if (engine->input->mouseBtn(MouseBtn::Left, PRESS)) {
      if (!button->pressed) {
        // Latched before the call, because button may be gone once the handler returns.
        button->pressed = true;
        // A copy: the handler may remove this very element, which resets its component.
        std::function<void(MouseClickEvent)> handler = button->onClick;
        // Calling an empty std::function would throw.
        if (handler) handler(MouseClickEvent{0, PRESS, 0});
      }
    } else {
      button->pressed = false;
    }
  }
}

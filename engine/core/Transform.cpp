/*
 * Composes the matrix by right-multiplication; a rotation not of unit length would distort it.
 */
#include "engine/core/Transform.h"

#include <glm/gtc/matrix_transform.hpp>

glm::mat4 Transform::getMatrix() const {
  glm::mat4 matrix = glm::translate(glm::mat4(1.0f), position);
  matrix *= glm::mat4_cast(rotation);
  return glm::scale(matrix, scale);
}

// CubeMap: a six-faced cube image for the sky box, read from six square images of one folder
// below "assets/textures/" (the asset's name), files "posx", "negx", "posy", "negy", "posz",
// "negz" followed by `extension`, layers in that order (+X, -X, +Y, -Y, +Z, -Z). resId()
// gives the cube image's id; the inherited texture id stays -1.
//
// Every face must decode, be square and have the first face's size; otherwise the matching
// message, the load fails, and the faces decoded so far are freed. Faces larger than the
// device's largest cube image are refused the same way. All six faces travel in
// one staging buffer and one upload; the cube has one mip level.
#pragma once

#include <array>
#include <string>

#include "engine/assets/Texture.h"

class CubeMap : public Texture {
 public:
  CubeMap(const std::string& name, const std::string& extension);
  ~CubeMap() override;

  bool doLoad() override;
  int resId() const override { return cubeImageId; }
  bool createGPUImage(std::array<ImageData, 6>& faces);

  int32_t cubeImageId = -1;
  std::array<ImageData, 6> faces;
  std::string extension;
  std::array<std::string, 6> faceNames = {"posx", "negx", "posy", "negy", "posz", "negz"};

 private:
  void freeFaces();
};

// The Windows build's one copy of the code of the header-only libraries that Linux takes from
// Debian's shared libraries: tinygltf (with nlohmann json and stb_image_write, which it brings)
// and stb_image and stb_truetype. Nothing else defines these implementation macros.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_TRUETYPE_IMPLEMENTATION
#define TINYGLTF_IMPLEMENTATION

// tinygltf includes stb_image and stb_image_write itself, which must not be seen twice.
#include <tiny_gltf.h>
#include <stb_truetype.h>

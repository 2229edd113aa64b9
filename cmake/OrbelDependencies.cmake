# Third-party libraries, all from the distribution's packages (the Windows build has its own).
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  include(OrbelWindowsDependencies)
  return()
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)          # must precede glslang's config
find_package(glfw3 3.3 REQUIRED)
find_package(Vulkan REQUIRED)
find_package(glslang CONFIG REQUIRED)
find_package(glm REQUIRED)
find_package(TinyGLTF CONFIG REQUIRED)
find_package(Bullet REQUIRED)           # CMake's FindBullet; the packaged config file is broken
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
if(NOT TARGET Orbel::xxHash)
  add_library(Orbel::xxHash INTERFACE IMPORTED)
  target_link_libraries(Orbel::xxHash INTERFACE PkgConfig::XXHASH)
endif()

if(NOT TARGET Orbel::Bullet)
  add_library(Orbel::Bullet INTERFACE IMPORTED)
  target_include_directories(Orbel::Bullet INTERFACE ${BULLET_INCLUDE_DIRS})
  target_link_libraries(Orbel::Bullet INTERFACE ${BULLET_LIBRARIES})
endif()

find_path(MINIAUDIO_INCLUDE_DIR miniaudio.h PATH_SUFFIXES miniaudio REQUIRED)

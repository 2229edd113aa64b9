# Third-party libraries of the Windows build (cross-compiled with cmake/mingw-w64-x86_64.cmake).
# GLFW, Bullet and glslang come from ORBEL_WINDOWS_DEPS, where scripts/build-windows builds
# them statically from Debian's source packages, together with the import library of the
# Vulkan loader. The header-only libraries are the build machine's own Debian headers, seen
# through a folder of links to just those headers, so that no Linux system header can reach
# a Windows compile. tinygltf and stb, shared libraries on Linux, are compiled here from
# their headers (orbel_header_impl); xxHash, linked as a library on Linux, is compiled into
# the code that includes it (XXH_INLINE_ALL).
if(NOT ORBEL_WINDOWS_DEPS OR NOT EXISTS ${ORBEL_WINDOWS_DEPS}/lib)
  message(FATAL_ERROR "ORBEL_WINDOWS_DEPS must name the Windows library prefix; scripts/build-windows makes it")
endif()

find_package(Threads REQUIRED)
find_package(glfw3 3.3 CONFIG REQUIRED)
find_package(glslang CONFIG REQUIRED)

set(ORBEL_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${ORBEL_HOST_HEADERS})
foreach(entry vulkan vk_video glm nlohmann stb tiny_gltf.h xxhash.h)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing: run scripts/install-deps")
  endif()
  file(CREATE_LINK /usr/include/${entry} ${ORBEL_HOST_HEADERS}/${entry} SYMBOLIC)
endforeach()
find_path(ORBEL_HOST_MINIAUDIO miniaudio.h PATHS /usr/include /usr/include/miniaudio NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(MAKE_DIRECTORY ${ORBEL_HOST_HEADERS}/miniaudio)
file(CREATE_LINK ${ORBEL_HOST_MINIAUDIO}/miniaudio.h ${ORBEL_HOST_HEADERS}/miniaudio/miniaudio.h SYMBOLIC)
set(MINIAUDIO_INCLUDE_DIR ${ORBEL_HOST_HEADERS}/miniaudio)

add_library(Vulkan::Headers INTERFACE IMPORTED)
target_include_directories(Vulkan::Headers SYSTEM INTERFACE ${ORBEL_HOST_HEADERS})
add_library(Vulkan::Vulkan UNKNOWN IMPORTED)
set_target_properties(Vulkan::Vulkan PROPERTIES IMPORTED_LOCATION ${ORBEL_WINDOWS_DEPS}/lib/libvulkan-1.dll.a)
target_link_libraries(Vulkan::Vulkan INTERFACE Vulkan::Headers)

add_library(glm::glm INTERFACE IMPORTED)
target_include_directories(glm::glm SYSTEM INTERFACE ${ORBEL_HOST_HEADERS})

add_library(Orbel::Bullet INTERFACE IMPORTED)
target_include_directories(Orbel::Bullet SYSTEM INTERFACE ${ORBEL_WINDOWS_DEPS}/include/bullet)
target_link_libraries(Orbel::Bullet INTERFACE
  ${ORBEL_WINDOWS_DEPS}/lib/libBulletDynamics.a
  ${ORBEL_WINDOWS_DEPS}/lib/libBulletCollision.a
  ${ORBEL_WINDOWS_DEPS}/lib/libLinearMath.a)

# The implementations of tinygltf (with its json and stb_image_write) and of stb_image and
# stb_truetype, compiled once.
add_library(orbel_header_impl STATIC ${CMAKE_CURRENT_LIST_DIR}/windows/HeaderImplementations.cpp)
target_include_directories(orbel_header_impl SYSTEM PUBLIC ${ORBEL_HOST_HEADERS} ${ORBEL_HOST_HEADERS}/stb)
add_library(TinyGLTF::TinyGLTF ALIAS orbel_header_impl)
add_library(PkgConfig::STB ALIAS orbel_header_impl)

add_library(Orbel::xxHash INTERFACE IMPORTED)
target_include_directories(Orbel::xxHash SYSTEM INTERFACE ${ORBEL_HOST_HEADERS})
target_compile_definitions(Orbel::xxHash INTERFACE XXH_INLINE_ALL)

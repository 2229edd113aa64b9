# Compiler settings shared by every target of the project.
add_library(orbel_options INTERFACE)
target_compile_options(orbel_options INTERFACE -Wall -Wextra)
if(ORBEL_WERROR)
  target_compile_options(orbel_options INTERFACE -Werror)
endif()
target_include_directories(orbel_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_definitions(orbel_options INTERFACE GLM_ENABLE_EXPERIMENTAL)
if(WIN32)
  # <windows.h> defines min and max as macros unless told not to.
  target_compile_definitions(orbel_options INTERFACE NOMINMAX)
endif()

if(ORBEL_SANITIZE)
  set(ORBEL_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${ORBEL_SANITIZER_FLAGS})
  add_link_options(${ORBEL_SANITIZER_FLAGS})
endif()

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
  # GCC's "undefined" leaves out the conversion of a float beyond the range of the integer it
  # becomes: named here, and it does not recover either. The division of a float by zero stays
  # out: the code takes IEEE's infinities and NaNs from it on purpose and checks them (glm's
  # inverse of a singular matrix, its normalize of a zero vector, a height query on a terrain
  # of zero scale).
  set(ORBEL_UNDEFINED_CHECKS undefined,float-cast-overflow)
  set(ORBEL_SANITIZER_FLAGS -fsanitize=address,${ORBEL_UNDEFINED_CHECKS} -fno-omit-frame-pointer
                            -fno-sanitize-recover=${ORBEL_UNDEFINED_CHECKS})
  add_compile_options(${ORBEL_SANITIZER_FLAGS})
  add_link_options(${ORBEL_SANITIZER_FLAGS})
endif()

# Cross-compiles for Windows x64 with Debian's mingw-w64 (the posix thread model, which
# std::thread and std::mutex need). Programs link the compiler's runtime statically, so they
# need no DLL beyond those of Windows itself and the Vulkan loader.
#
# ORBEL_WINDOWS_DEPS (cache or environment variable) names the prefix that holds the
# libraries built for Windows (scripts/build-windows makes it); it is searched in addition to
# the compiler's own sysroot. Programs of the build machine are found on its PATH.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORBEL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORBEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORBEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORBEL_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${ORBEL_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "archiver")
set(CMAKE_RANLIB ${ORBEL_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "ranlib")
set(CMAKE_DLLTOOL ${ORBEL_MINGW_TRIPLE}-dlltool CACHE FILEPATH "dlltool")

if(NOT ORBEL_WINDOWS_DEPS AND DEFINED ENV{ORBEL_WINDOWS_DEPS})
  set(ORBEL_WINDOWS_DEPS $ENV{ORBEL_WINDOWS_DEPS})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORBEL_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${ORBEL_MINGW_TRIPLE})
if(ORBEL_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${ORBEL_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads), tested under Wine.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DQUILLSTONE_WINDOWS_DEPS=build-windows/deps/prefix
# QUILLSTONE_WINDOWS_DEPS is the prefix holding the target's libzip, pugixml, GoogleTest and
# benchmark that scripts/setup-windows builds from Debian's source packages.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QS_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QS_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QS_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${QS_MINGW}-windres)

if(NOT QUILLSTONE_WINDOWS_DEPS)
  if(DEFINED ENV{QUILLSTONE_WINDOWS_DEPS})
    set(QUILLSTONE_WINDOWS_DEPS $ENV{QUILLSTONE_WINDOWS_DEPS})
  else()
    get_filename_component(QUILLSTONE_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build-windows/deps/prefix" ABSOLUTE)
  endif()
endif()
get_filename_component(QUILLSTONE_WINDOWS_DEPS "${QUILLSTONE_WINDOWS_DEPS}" ABSOLUTE)
set(ENV{QUILLSTONE_WINDOWS_DEPS} "${QUILLSTONE_WINDOWS_DEPS}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUILLSTONE_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${QS_MINGW} ${QUILLSTONE_WINDOWS_DEPS})
set(CMAKE_PREFIX_PATH ${QUILLSTONE_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the target's libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${QUILLSTONE_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Every program runs alone: libstdc++, libgcc and winpthread are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest and test discovery run the programs under Wine, with a prefix inside the build folder.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run")
endif()

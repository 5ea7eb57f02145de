# The browser build's toolchain: Debian's emscripten, with the third-party libraries that
# scripts/web-deps builds into <build>/third_party/prefix found before anything else.
set(RIDORI_EMSCRIPTEN_ROOT "/usr/share/emscripten" CACHE PATH "Where emscripten is installed")
include(${RIDORI_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake)

# The toolchain file is read again for each try_compile: the prefix comes from the build tree then.
if(NOT RIDORI_WEB_PREFIX)
  set(RIDORI_WEB_PREFIX "${CMAKE_BINARY_DIR}/third_party/prefix")
endif()
set(RIDORI_WEB_PREFIX "${RIDORI_WEB_PREFIX}" CACHE PATH "The web build's third-party libraries (scripts/web-deps)")
# Before the sysroot, which ships a CMake package for SDL2 that asks for the (unreachable) ports.
list(PREPEND CMAKE_FIND_ROOT_PATH "${RIDORI_WEB_PREFIX}")
list(PREPEND CMAKE_PREFIX_PATH "${RIDORI_WEB_PREFIX}")
set(ENV{PKG_CONFIG_LIBDIR} "${RIDORI_WEB_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
# emcc's optimising link passes need node's acorn module, which Debian installs here; the launcher
# gives it to every link, however the build is started.
set(ENV{NODE_PATH} "/usr/share/nodejs")
set(CMAKE_C_LINKER_LAUNCHER env NODE_PATH=/usr/share/nodejs)
set(CMAKE_CXX_LINKER_LAUNCHER env NODE_PATH=/usr/share/nodejs)

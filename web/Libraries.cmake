# The browser build's third-party libraries, which scripts/web-deps built (static, found through
# the toolchain's prefix): RIDORI_WEB_LIBRARIES lists them in link order.
find_package(SDL2 CONFIG REQUIRED)
# SDL2_image decodes PNG and JPEG with its built-in stb code, but its CMake package asks for libpng
# and libjpeg all the same: stand-ins that link nothing answer for them.
foreach(codec JPEG PNG)
  if(NOT TARGET ${codec}::${codec})
    add_library(${codec}::${codec} INTERFACE IMPORTED)
  endif()
endforeach()
find_package(SDL2_image CONFIG REQUIRED)
find_package(SDL2_ttf CONFIG REQUIRED)
find_package(SDL2_mixer CONFIG REQUIRED)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
find_package(ZLIB REQUIRED)
# Every third-party library, in link order (FreeType's package does not name its zlib).
set(RIDORI_WEB_LIBRARIES SDL2_image::SDL2_image-static SDL2_ttf::SDL2_ttf-static SDL2_mixer::SDL2_mixer-static
  SDL2::SDL2-static PkgConfig::SQLITE3 ZLIB::ZLIB)


# nlohmann/json is header-only: Debian's copy is used, without the rest of the host's headers.
file(COPY /usr/include/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/host-headers)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${CMAKE_BINARY_DIR}/host-headers)

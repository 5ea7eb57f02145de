# Include roots: each library publishes only its own headers, so the arrows of ARCHITECTURE.md hold at
# build time. A root is a directory in the build tree holding symbolic links to the source folders it
# makes visible, so includes keep their repository form ("engine/scene/node.h", "game/app/...").
#
#   ridori_include_root(NAME FOLDER...)   FOLDER relative to the source root; the root's directory is
#                                         ${RIDORI_INCLUDE_ROOTS}/NAME
#   ridori_fence(TARGET)                  TARGET's own sources cannot include SDL, libcurl or SQLite
set(RIDORI_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include)

function(ridori_include_root name)
  set(root ${RIDORI_INCLUDE_ROOTS}/${name})
  foreach(folder ${ARGN})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
endfunction()

# Headers of the platform libraries, each shadowed in the fence directory by one that stops the build.
set(RIDORI_FENCE_DIR ${RIDORI_INCLUDE_ROOTS}/fence)
function(ridori_write_fence)
  find_path(fence_sqlite_dir sqlite3.h)
  find_path(fence_curl_dir curl/curl.h)
  pkg_check_modules(FENCE_SDL2 QUIET sdl2)
  set(fenced "")
  foreach(dir ${FENCE_SDL2_INCLUDE_DIRS})
    file(GLOB headers RELATIVE ${dir} ${dir}/*.h)
    list(APPEND fenced ${headers})
    foreach(h ${headers})
      list(APPEND fenced SDL2/${h})
    endforeach()
  endforeach()
  if(fence_curl_dir)
    file(GLOB headers RELATIVE ${fence_curl_dir} ${fence_curl_dir}/curl/*.h)
    list(APPEND fenced ${headers})
  endif()
  list(APPEND fenced sqlite3.h sqlite3ext.h)
  list(REMOVE_DUPLICATES fenced)
  foreach(h ${fenced})
    set(text "#error \"${h}: the game reaches the platform only through the engine's public headers\"\n")
    if(EXISTS ${RIDORI_FENCE_DIR}/${h})
      file(READ ${RIDORI_FENCE_DIR}/${h} old)
    else()
      set(old "")
    endif()
    if(NOT old STREQUAL text)
      file(WRITE ${RIDORI_FENCE_DIR}/${h} "${text}")
    endif()
  endforeach()
endfunction()
ridori_write_fence()

function(ridori_fence target)
  target_include_directories(${target} BEFORE PRIVATE ${RIDORI_FENCE_DIR})
endfunction()

# npm packages pinned by a package-lock.json, installed into the build tree: `npm ci` runs again
# only when the lock or the manifest changes.
#   ridori_npm_ci(STAMP_VAR SOURCE_DIR NPM_DIR COMMENT): the stamp file to depend on lands in STAMP_VAR.
function(ridori_npm_ci stamp_var source_dir npm_dir comment)
  set(stamp ${npm_dir}/npm-ci.stamp)
  file(MAKE_DIRECTORY ${npm_dir})
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source_dir}/package.json ${source_dir}/package-lock.json ${npm_dir}
    COMMAND ${RIDORI_NPM} ci --no-audit --no-fund --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${source_dir}/package.json ${source_dir}/package-lock.json
    WORKING_DIRECTORY ${npm_dir}
    COMMENT "${comment}"
    VERBATIM)
  set(${stamp_var} ${stamp} PARENT_SCOPE)
endfunction()

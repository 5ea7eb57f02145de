# Rasterising the font again gives byte-identical files to the ones the build made.
#   cmake -DTOOL=make_bmfont "-DARGS=..." -DBUILT=content/fonts -DWORK=scratch-dir -P reproducible.cmake
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${TOOL} ${ARGS} --out ${WORK} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make_bmfont failed: ${err}")
endif()
foreach(f font.fnt font_0.png)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${BUILT}/${f} ${WORK}/${f} RESULT_VARIABLE same)
  if(NOT same EQUAL 0)
    message(FATAL_ERROR "${f} differs from the built one: the font is not reproducible")
  endif()
endforeach()

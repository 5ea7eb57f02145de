# Synthesising the effects again gives byte-identical MP3s to the ones the build made.
#   cmake "-DSOUNDS=a;b" -DDIR=content/sound -DBASH=bash -DSCRIPT=make_sound.sh -DRMS=-16 -DWORK=dir \
#         -P reproducible.cmake
file(REMOVE_RECURSE ${WORK})
foreach(name ${SOUNDS})
  execute_process(COMMAND ${BASH} ${SCRIPT} ${name} ${WORK}/${name}.mp3 ${RMS} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "make_sound.sh ${name} failed: ${err}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${DIR}/${name}.mp3 ${WORK}/${name}.mp3 RESULT_VARIABLE same)
  if(NOT same EQUAL 0)
    message(FATAL_ERROR "${name}.mp3 differs from the built one: the sound is not reproducible")
  endif()
endforeach()

# Writes NAME.gz beside each compressible file of the site (cmake -DSITE=DIR -P precompress.cmake),
# so the server can send it to clients that accept gzip without compressing on each request.
find_program(GZIP gzip REQUIRED)
file(GLOB files ${SITE}/*.html ${SITE}/*.js ${SITE}/*.wasm ${SITE}/*.data ${SITE}/*.json)
foreach(file ${files})
  if(NOT EXISTS ${file}.gz OR ${file} IS_NEWER_THAN ${file}.gz)
    execute_process(COMMAND ${GZIP} -9 -n -k -f ${file} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "gzip failed on ${file}")
    endif()
  endif()
endforeach()

# Fails when an SVG draws text in a font that fontconfig does not have: rsvg-convert would silently
# substitute another face (or boxes). Every family an SVG names must resolve to itself, and an SVG
# with <text> must name one. Drawing letters as paths needs no font at all.
#   cmake -DSVG=file.svg -DFC_MATCH=fc-match -P check_svg_fonts.cmake
file(READ ${SVG} svg)
get_filename_component(name ${SVG} NAME)
string(REGEX MATCHALL "font-family[ \t]*(=[ \t]*\"[^\"]*\"|=[ \t]*'[^']*'|:[^;\"}]*)" declarations "${svg}")
if(svg MATCHES "<(text|tspan|textPath)[ \t\r\n>]" AND NOT declarations)
  message(FATAL_ERROR "${name}: has text but names no font-family; name an installed font or draw the letters as paths")
endif()
foreach(declaration ${declarations})
  string(REGEX REPLACE "^font-family[ \t]*[=:][ \t]*" "" families "${declaration}")
  string(REGEX REPLACE "[\"']" "" families "${families}")
  string(REPLACE "," ";" families "${families}")
  foreach(family ${families})
    string(STRIP "${family}" family)
    if(family STREQUAL "")
      continue()
    endif()
    execute_process(COMMAND ${FC_MATCH} -f "%{family[0]}" "${family}" OUTPUT_VARIABLE found RESULT_VARIABLE rc)
    string(TOLOWER "${family}" want)
    string(TOLOWER "${found}" got)
    if(NOT rc EQUAL 0 OR NOT got STREQUAL want)
      message(FATAL_ERROR "${name}: font-family '${family}' is not installed (fontconfig would draw '${found}'); "
                          "use a font scripts/bootstrap installs, e.g. Comfortaa, or draw the letters as paths")
    endif()
  endforeach()
endforeach()

# check_svg_fonts.cmake accepts SVGs whose text names installed fonts (or that have no text) and
# refuses the rest with one message naming the file and the font.
#   cmake -DCHECK=check_svg_fonts.cmake -DFC_MATCH=fc-match -DWORK=dir -P svg_fonts_cases.cmake
file(REMOVE_RECURSE ${WORK})
set(failures 0)
set(head "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">")

# case(NAME EXPECT BODY): EXPECT is "ok" or a regex the refusal must match.
function(case name expect body)
  file(WRITE ${WORK}/${name}.svg "${head}${body}</svg>\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSVG=${WORK}/${name}.svg -DFC_MATCH=${FC_MATCH} -P ${CHECK}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(expect STREQUAL "ok")
    if(NOT rc EQUAL 0)
      message("FAIL ${name}: refused: ${err}")
      math(EXPR n "${failures} + 1")
      set(failures ${n} PARENT_SCOPE)
    endif()
  elseif(rc EQUAL 0 OR NOT err MATCHES "${name}.svg: ${expect}")
    message("FAIL ${name}: wanted a refusal matching '${expect}', got status ${rc}: ${err}")
    math(EXPR n "${failures} + 1")
    set(failures ${n} PARENT_SCOPE)
  endif()
endfunction()

case(paths_only ok "<path d=\"M0 0H5V5Z\"/>")
case(installed_attribute ok "<text font-family=\"Comfortaa\" font-weight=\"bold\">Play</text>")
case(installed_css ok "<style>.t { font-family: 'Comfortaa', 'DejaVu Sans'; }</style><text class=\"t\">Play</text>")
case(no_family "has text but names no font-family" "<text x=\"1\" y=\"9\">Play</text>")
case(missing_font "font-family 'Arial Rounded MT Bold' is not installed" "<text font-family=\"Arial Rounded MT Bold\">Play</text>")
case(generic_family "font-family 'sans-serif' is not installed" "<g style=\"font-family:sans-serif\"><text>Play</text></g>")
case(second_missing "font-family 'Nonexistent Face' is not installed" "<text font-family=\"Comfortaa, Nonexistent Face\">Play</text>")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} font check cases failed")
endif()

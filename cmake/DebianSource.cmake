# Reads the facts that the Debian source package states, so that the build says none of them
# again: the release (debian/changelog's latest entry), who makes twoforms and what it is
# (debian/control), and who holds its copyright (debian/copyright). Needs no tool: it runs
# before project(), on any machine that has CMake.

# deb822_field(FILE KEY VALUE FIELD OUT): in the deb822 file FILE (control, copyright), the
# value of FIELD in the paragraph whose KEY field is VALUE; a field that goes on over several
# lines has them joined by newlines, each without its leading space. Fails when there is no
# such paragraph or field.
function(deb822_field file key value field out)
  file(READ ${file} text)
  # Each line a list element: the text's own semicolons stay out of the way as \x1f.
  string(ASCII 31 unit)
  string(REPLACE ";" "${unit}" text "${text}")
  string(REPLACE "\n" ";" lines "${text}\n")
  set(fields "")
  set(current "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^#")
      continue()
    endif()
    if(line MATCHES "^[ \t]" AND NOT current STREQUAL "")
      string(REGEX REPLACE "^[ \t]" "" line "${line}")
      string(APPEND field_${current} "\n${line}")
    elseif(line MATCHES "^([A-Za-z0-9-]+):[ \t]*(.*)$")
      set(current "${CMAKE_MATCH_1}")
      set(field_${current} "${CMAKE_MATCH_2}")
      list(APPEND fields ${current})
    elseif(line MATCHES "^[ \t]*$")
      # The end of a paragraph: the one sought, or the next.
      if(DEFINED field_${key} AND field_${key} STREQUAL value)
        break()
      endif()
      foreach(name IN LISTS fields)
        unset(field_${name})
      endforeach()
      set(fields "")
      set(current "")
    else()
      message(FATAL_ERROR "${file}: cannot read the line '${line}'")
    endif()
  endforeach()
  if(NOT DEFINED field_${key} OR NOT field_${key} STREQUAL value)
    message(FATAL_ERROR "${file}: no paragraph with '${key}: ${value}'")
  endif()
  if(NOT DEFINED field_${field})
    message(FATAL_ERROR "${file}: the paragraph of '${key}: ${value}' has no ${field} field")
  endif()
  string(REGEX REPLACE "[ \t\n]+$" "" result "${field_${field}}")
  string(REPLACE "${unit}" ";" result "${result}")
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# debian_release(CHANGELOG VERSION DATE): the version and the date (YYYY-MM-DD, UTC) of the
# changelog's latest entry, which is the release.
function(debian_release changelog version_out date_out)
  file(STRINGS ${changelog} lines)
  list(GET lines 0 head)
  if(NOT head MATCHES "^[a-z0-9.+-]+ \\(([^)]+)\\) ")
    message(FATAL_ERROR "${changelog}: no entry at the top")
  endif()
  set(version "${CMAKE_MATCH_1}")
  if(NOT version MATCHES "^[0-9]+(\\.[0-9]+)*$")
    message(FATAL_ERROR "${changelog}: the latest version '${version}' is not of the form "
      "1.2.3 that the project's version takes")
  endif()
  set(date "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^ -- .+ <.+>  (.+)$")
      set(date "${CMAKE_MATCH_1}")
      break()
    endif()
  endforeach()
  execute_process(COMMAND date -u -d "${date}" +%Y-%m-%d
    OUTPUT_VARIABLE day OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
  if(date STREQUAL "" OR NOT status EQUAL 0 OR NOT day MATCHES "^[0-9]+-[0-9]+-[0-9]+$")
    message(FATAL_ERROR "${changelog}: the latest entry has no ' -- NAME <ADDRESS>  DATE' "
      "line with a date that can be read")
  endif()
  set(${version_out} "${version}" PARENT_SCOPE)
  set(${date_out} "${day}" PARENT_SCOPE)
endfunction()

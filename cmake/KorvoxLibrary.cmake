# SPDX-License-Identifier: MIT
# korvox_public_library(target component header): makes target one of the
# libraries that users link, the static or the shared kind of component
# (depack or pack), whose public calls are the ones header marks with
# KORVOX_API.
#
# Both kinds are built with hidden visibility, so that nothing but the marked
# calls leaves a shared library, and nothing else leaves a user's shared
# library that links the static one. On ELF targets the shared library is
# linked with an export list made from the marks too: it also keeps out what
# the C++ headers would export of their own accord. Both kinds have the same
# file name (libkorvox_depack.a and .so), as a distribution ships them.
function(korvox_public_library target component header)
  get_target_property(type ${target} TYPE)
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    OUTPUT_NAME korvox_${component})
  if(type STREQUAL "STATIC_LIBRARY")
    set_target_properties(${target} PROPERTIES EXPORT_NAME ${component}_static)
    # MSVC names a static library and a DLL's import library alike.
    if(MSVC)
      set_target_properties(${target} PROPERTIES OUTPUT_NAME korvox_${component}_static)
    endif()
    return()
  endif()

  set_target_properties(${target} PROPERTIES
    EXPORT_NAME ${component}_shared
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  if(WIN32 OR CYGWIN)
    # dllexport while the DLL is built, dllimport in its users.
    target_compile_definitions(${target} PRIVATE KORVOX_EXPORTS INTERFACE KORVOX_DLL)
  endif()

  # The export list: every name that the header declares with KORVOX_API at
  # the start of a line.
  file(READ ${header} text)
  string(REGEX MATCHALL "\nKORVOX_API[^;(]*\\(" declarations "${text}")
  set(names "")
  foreach(declaration IN LISTS declarations)
    string(REGEX MATCH "[A-Za-z_][A-Za-z0-9_]*[ \t\r\n]*\\($" name "${declaration}")
    string(REGEX REPLACE "[ \t\r\n]*\\($" "" name "${name}")
    list(APPEND names ${name})
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "korvox: ${header} declares no call with KORVOX_API")
  endif()
  list(SORT names)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})

  if(APPLE)
    list(TRANSFORM names PREPEND "_")
    list(JOIN names "\n" lines)
    set(list_file ${PROJECT_BINARY_DIR}/korvox_${component}.exports)
    file(CONFIGURE OUTPUT ${list_file} CONTENT "${lines}\n" @ONLY)
    target_link_options(${target} PRIVATE "LINKER:-exported_symbols_list,${list_file}")
  elseif(NOT WIN32 AND NOT CYGWIN)
    list(JOIN names ";\n    " lines)
    set(list_file ${PROJECT_BINARY_DIR}/korvox_${component}.map)
    file(CONFIGURE OUTPUT ${list_file}
      CONTENT "{\n  global:\n    ${lines};\n  local:\n    *;\n};\n" @ONLY)
    target_link_options(${target} PRIVATE "LINKER:--version-script=${list_file}")
  endif()
  if(list_file)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${list_file})
  endif()
endfunction()

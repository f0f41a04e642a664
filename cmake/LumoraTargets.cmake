# Our own code is built with the usual warnings. They are errors where we develop and in CI
# (the presets turn LUMORA_WARNINGS_AS_ERRORS on), not in a packager's build, where a newer
# compiler's new warning (GCC 12 at -O3 warns falsely about restrict) must not stop it.
option(LUMORA_WARNINGS_AS_ERRORS "Treat warnings in Lumora's own code as errors" OFF)
function(lumora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
                         -Wno-error=deprecated-declarations)
  set_property(TARGET ${target} PROPERTY COMPILE_WARNING_AS_ERROR ${LUMORA_WARNINGS_AS_ERRORS})
endfunction()

# lumora_library(NAME folder SOURCES ... LINKS ...): one static library per folder.
function(lumora_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LINKS})
  lumora_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY LUMORA_CORE_LIBRARIES ${name})
endfunction()

# Libraries below app/ must never see Qt Widgets: the link graph keeps the screens thin.
function(lumora_check_no_widgets)
  get_property(libs GLOBAL PROPERTY LUMORA_CORE_LIBRARIES)
  foreach(lib IN LISTS libs)
    get_target_property(links ${lib} LINK_LIBRARIES)
    if(links)
      foreach(l IN LISTS links)
        if(l MATCHES "Widgets")
          message(FATAL_ERROR "${lib} links ${l}: only app/ may use Qt Widgets")
        endif()
        if(TARGET ${l})
          get_target_property(inner ${l} INTERFACE_LINK_LIBRARIES)
          if(inner AND inner MATCHES "Widgets")
            message(FATAL_ERROR "${lib} reaches Qt Widgets through ${l}")
          endif()
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()

# lumora_folder_library(NAME LINKS ...): a library of every .cpp in the folder and its internal/.
function(lumora_folder_library name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
                                   ${CMAKE_CURRENT_SOURCE_DIR}/internal/*.cpp)
  lumora_library(${name} SOURCES ${srcs} LINKS ${ARG_LINKS})
endfunction()

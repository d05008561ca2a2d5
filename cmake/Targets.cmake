# One target and one test binary for each folder of src/. Sources are found by globbing, sub-folders included.
#
#   USES            folders whose headers this one includes (read by scripts/check-includes)
#   LINKS           third-party libraries, for its .cpp files only
#   RUNS_PROGRAMS   its tests start `zandrel` or `zandrel-server`, or load libzandrel.so
#   PROCESSORS      how many of ctest's parallel slots each of its tests takes (1 unless given)
include(GoogleTest)

# The standard library and fmt are parsed once, into a header that every target reuses: one for libraries, and one for
# programs, which are compiled with -fPIE and so cannot read the other.
# A precompiled header makes ccache run the compiler every time, so it is on by default only where there is no ccache.
if(CCACHE)
  set(precompile_by_default OFF)
else()
  set(precompile_by_default ON)
endif()
option(ZANDREL_PRECOMPILE "Precompile the standard library and fmt" ${precompile_by_default})
if(ZANDREL_PRECOMPILE)
  add_library(zandrel-precompiled-library OBJECT ${PROJECT_SOURCE_DIR}/cmake/precompiled.cpp)
  add_executable(zandrel-precompiled-program ${PROJECT_SOURCE_DIR}/cmake/precompiled.cpp)
  foreach(target zandrel-precompiled-library zandrel-precompiled-program)
    target_link_libraries(${target} PRIVATE fmt::fmt)
    target_precompile_headers(${target} PRIVATE
      <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <functional> <map> <memory> <mutex> <optional> <set>
      <span> <string> <string_view> <thread> <utility> <vector> <fmt/core.h>)
  endforeach()
endif()

function(zandrel_precompiled target)
  if(ZANDREL_PRECOMPILE)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL EXECUTABLE)
      target_precompile_headers(${target} REUSE_FROM zandrel-precompiled-program)
    else()
      target_precompile_headers(${target} REUSE_FROM zandrel-precompiled-library)
    endif()
  endif()
endfunction()

add_library(zandrel-platform SHARED)
target_include_directories(zandrel-platform PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(zandrel-platform PUBLIC fmt::fmt Threads::Threads)

add_custom_target(programs)

function(zandrel_add_folders)
  foreach(folder IN LISTS ARGN)
    file(GLOB list_file CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/CMakeLists.txt)
    if(list_file)
      add_subdirectory(src/${folder})
    endif()
  endforeach()
endfunction()

# Drops from `list_var` the files below `base` that lie in a subfolder of `base` that is a folder of its own: one whose
# counterpart below src/`folder` has a CMakeLists.txt.
function(zandrel_drop_nested_folders list_var base folder)
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*/CMakeLists.txt)
  set(files ${${list_var}})
  foreach(list_file IN LISTS nested)
    get_filename_component(nested_dir ${list_file} DIRECTORY)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR}/src/${folder} ${nested_dir})
    list(FILTER files EXCLUDE REGEX "^${base}/${relative}/")
  endforeach()
  set(${list_var} ${files} PARENT_SCOPE)
endfunction()

function(zandrel_add_tests folder target)
  cmake_parse_arguments(ARG "RUNS_PROGRAMS" "PROCESSORS" "LINKS" ${ARGN})
  if(NOT ARG_PROCESSORS)
    set(ARG_PROCESSORS 1)
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp)
  zandrel_drop_nested_folders(sources ${PROJECT_SOURCE_DIR}/tests/${folder} ${folder})
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  zandrel_precompiled(${target})
  target_link_libraries(${target} PRIVATE ${ARG_LINKS} test_support)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  if(ARG_RUNS_PROGRAMS)
    add_dependencies(${target} programs)
  endif()
  gtest_discover_tests(${target} TEST_PREFIX ${folder}: DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES PROCESSORS ${ARG_PROCESSORS})
endfunction()

# Sets `folder` (caching/tiles), `target` (caching_tiles), `sources` and `tests` for the calling CMakeLists.txt.
macro(zandrel_describe_folder)
  cmake_parse_arguments(ARG "RUNS_PROGRAMS" "" "USES;LINKS" ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" target ${folder})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS *.cpp *.h)
  zandrel_drop_nested_folders(sources ${CMAKE_CURRENT_SOURCE_DIR} ${folder})
  set(tests ${folder} ${target}_test)
  if(ARG_RUNS_PROGRAMS)
    list(APPEND tests RUNS_PROGRAMS)
  endif()
endmacro()

# A layer of libzandrel-platform.so.
function(zandrel_platform_layer)
  zandrel_describe_folder(${ARGN})
  add_library(${target} OBJECT ${sources})
  zandrel_precompiled(${target})
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE fmt::fmt ${ARG_LINKS})
  target_link_libraries(zandrel-platform PRIVATE ${target})
  zandrel_add_tests(${tests} LINKS zandrel-platform)
endfunction()

# A folder of the library or of a program. It may include all of the platform.
function(zandrel_component)
  zandrel_describe_folder(${ARGN})
  list(FILTER sources EXCLUDE REGEX "/(main|entry_points)\\.cpp$")
  list(TRANSFORM ARG_USES REPLACE "/" "_")
  add_library(${target} STATIC ${sources})
  zandrel_precompiled(${target})
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX CXX_VISIBILITY_PRESET hidden)
  target_link_libraries(${target} PUBLIC ${ARG_USES} zandrel-platform PRIVATE ${ARG_LINKS})
  zandrel_add_tests(${tests} LINKS ${target})
endfunction()

# The program made of this folder's component and its main.cpp.
function(zandrel_program name component)
  add_executable(${name} main.cpp)
  zandrel_precompiled(${name})
  target_link_libraries(${name} PRIVATE ${component} ${ARGN})
  target_compile_definitions(${name} PRIVATE ZANDREL_VERSION="${PROJECT_VERSION}")
  add_dependencies(${name} zandrel-library)
  add_dependencies(programs ${name})
endfunction()

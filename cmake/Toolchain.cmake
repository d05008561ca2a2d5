set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)

# The dev and asan presets, and so CI, turn warnings into errors; other builds only warn, so that another compiler's new
# warnings stop nobody. Designated initialisers leave members at their defaults on purpose. The two string warnings
# misfire in GCC 12 at -O2.
option(ZANDREL_WERROR "Treat warnings as errors" OFF)
add_compile_options(-Wall -Wextra -Wshadow=local $<$<BOOL:${ZANDREL_WERROR}>:-Werror> -Wno-missing-field-initializers
                    -Wno-restrict -Wno-maybe-uninitialized)

set(ZANDREL_SANITIZE "" CACHE STRING "Sanitizers to build with, as for -fsanitize=")
if(ZANDREL_SANITIZE)
  add_compile_options(-fsanitize=${ZANDREL_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ZANDREL_SANITIZE})
endif()

find_program(MOLD mold)
if(MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# Paths are hashed relative to the checkout, so that a second checkout hits the cache.
find_program(CCACHE ccache)
if(CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${CCACHE})
endif()

# A static library here only feeds the project's own links: it names its objects in place of holding a copy of each,
# which keeps a build a quarter smaller on disk.
set(CMAKE_CXX_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")

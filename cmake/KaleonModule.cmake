# kaleon_module(<Name> <source dir> [TARGET <target>] [REPOSITORY <dir>] [DEFINITIONS <def>...] [NO_INSTALL])
#
# Builds the module <Name> from the sources in <source dir> (relative to the calling directory)
# into <repository>/<Name>/<Name>.dylib: by default the build repository, and installed into the
# installed repository unless NO_INSTALL is given. The module links libKaleon only.
#
# The same file serves this tree and, installed beside KaleonConfig.cmake, modules built anywhere
# against an installed Kaleon (find_package(Kaleon)); there the build repository is
# <build dir>/Repository and the installed one the repository Kaleon was installed with.
#
# Modules are compiled so that closing them really unmaps their code: -fno-gnu-unique keeps
# inline variables and template statics out of the loader's unique-symbol table (which would
# pin the file and make a reload run the old code), and hidden visibility with an export list
# keeps every symbol but the module's two hooks private to it, so no other image binds to its code
# or data (which would keep the file mapped while that image is loaded).
#
# Every module joins the target kaleon_modules, which test programs depend on. In this tree the
# modules install as part of the component KALEON_MODULE_COMPONENT (the builder's package).

set(KALEON_MODULE_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/KaleonModule.map)
if(NOT KALEON_BUILD_REPOSITORY)
  set(KALEON_BUILD_REPOSITORY "${CMAKE_BINARY_DIR}/Repository")
endif()

if(NOT TARGET kaleon_modules)
  add_custom_target(kaleon_modules)
endif()

function(kaleon_module name dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "NO_INSTALL" "TARGET;REPOSITORY" "DEFINITIONS")
  if(NOT arg_TARGET)
    set(arg_TARGET ${name})
  endif()
  if(NOT arg_REPOSITORY)
    set(arg_REPOSITORY ${KALEON_BUILD_REPOSITORY})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT sources)
    message(FATAL_ERROR "kaleon_module(${name}): no source files in ${CMAKE_CURRENT_SOURCE_DIR}/${dir}")
  endif()

  add_library(${arg_TARGET} MODULE ${sources})
  set_target_properties(${arg_TARGET} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${name}
    SUFFIX ".dylib"
    LIBRARY_OUTPUT_DIRECTORY ${arg_REPOSITORY}/${name}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  # GCC's option; clang never puts symbols in the unique-symbol table.
  target_compile_options(${arg_TARGET} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  # A module may include another module's header for the layout of its superclass.
  target_include_directories(${arg_TARGET} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
  if(arg_DEFINITIONS)
    target_compile_definitions(${arg_TARGET} PRIVATE ${arg_DEFINITIONS})
  endif()
  target_link_libraries(${arg_TARGET} PRIVATE Kaleon::Kaleon)
  target_link_options(${arg_TARGET} PRIVATE -Wl,--version-script=${KALEON_MODULE_EXPORTS})
  set_property(TARGET ${arg_TARGET} APPEND PROPERTY LINK_DEPENDS ${KALEON_MODULE_EXPORTS})
  add_dependencies(kaleon_modules ${arg_TARGET})

  if(NOT arg_NO_INSTALL)
    if(KALEON_MODULE_COMPONENT)
      install(TARGETS ${arg_TARGET} LIBRARY DESTINATION ${KALEON_INSTALL_REPOSITORY}/${name} COMPONENT ${KALEON_MODULE_COMPONENT})
    else()
      install(TARGETS ${arg_TARGET} LIBRARY DESTINATION ${KALEON_INSTALL_REPOSITORY}/${name})
    endif()
  endif()
endfunction()

# zelvan_add_plugin(<name> SOURCES <files…> RESOURCES <resource text> EXTENSIONS <ext…>
#                   [OUTPUT_DIRECTORY <dir>])
# One image-format plug-in: a shared library <name>.so exporting only the host entry points,
# with the resource text compiled in, and <name>.extensions (one file extension a line) beside
# it for the host, with a copy of the resource text (<name>.rsrc). Plug-ins land in the
# project's build folder under plugins/ unless OUTPUT_DIRECTORY says otherwise.
#
# The same file serves the plug-ins of this tree and, installed with the plug-in SDK
# (find_package(ZelvanPluginSDK)), plug-ins built elsewhere: the entry point, the resource
# template and the export list are found beside it, the framework as Zelvan::PluginFramework.
function(zelvan_add_plugin name)
  cmake_parse_arguments(ARG "" "RESOURCES;OUTPUT_DIRECTORY" "SOURCES;EXTENSIONS" ${ARGN})
  set(support ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/plugins)
  endif()
  get_filename_component(resources ${ARG_RESOURCES} ABSOLUTE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${resources})
  file(READ ${resources} ZELVAN_RESOURCE_TEXT)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${name}_resources.cpp)
  configure_file(${support}/PluginResources.cpp.in ${generated} @ONLY)
  add_library(${name} SHARED ${ARG_SOURCES} ${support}/PluginEntry.cpp ${generated})
  target_link_libraries(${name} PRIVATE Zelvan::PluginFramework)
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${support}/exports.map -Wl,-Bsymbolic -Wl,--no-undefined)
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY}
    LINK_DEPENDS ${support}/exports.map)
  list(JOIN ARG_EXTENSIONS "\n" extensions)
  file(WRITE ${ARG_OUTPUT_DIRECTORY}/${name}.extensions "${extensions}\n")
  # The resource text beside the library too, so a host can list the scripting terminology
  # without loading the plug-in.
  configure_file(${resources} ${ARG_OUTPUT_DIRECTORY}/${name}.rsrc COPYONLY)
endfunction()

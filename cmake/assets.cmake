# The embedded page: the front end's build output (packages/renderer/dist), or
# the empty page of shell/page until the front end is built, compressed into
# a generated table that the core compiles in.
set(renderer_dist ${CMAKE_SOURCE_DIR}/packages/renderer/dist)
if(EXISTS ${renderer_dist}/index.html)
  set(TERVO_PAGE_DIR ${renderer_dist})
else()
  set(TERVO_PAGE_DIR ${CMAKE_SOURCE_DIR}/shell/page)
endif()
file(GLOB_RECURSE page_files CONFIGURE_DEPENDS ${TERVO_PAGE_DIR}/*)
set(TERVO_ASSETS_CPP ${CMAKE_BINARY_DIR}/assets/embedded_assets.cpp)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/assets)
add_custom_command(
  OUTPUT ${TERVO_ASSETS_CPP}
  COMMAND tervo-assets ${TERVO_PAGE_DIR} ${TERVO_ASSETS_CPP}
  DEPENDS tervo-assets ${page_files}
  COMMENT "Compressing the embedded page"
  VERBATIM)

# The embedded page: the front end's production build (cmake/page.cmake), or,
# with TERVO_BUILD_PAGE off, the empty page of shell/page, compressed into a
# generated table that the core compiles in.
option(TERVO_BUILD_PAGE "Build the web page with npm and embed it" ON)
set(TERVO_ASSETS_CPP ${CMAKE_BINARY_DIR}/assets/embedded_assets.cpp)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/assets)
if(TERVO_BUILD_PAGE)
  include(${CMAKE_SOURCE_DIR}/cmake/page.cmake)
  set(TERVO_PAGE_DIR ${TERVO_PAGE_OUT})
  set(page_depends ${TERVO_PAGE_STAMP})
else()
  set(TERVO_PAGE_DIR ${CMAKE_SOURCE_DIR}/shell/page)
  file(GLOB_RECURSE page_depends CONFIGURE_DEPENDS ${TERVO_PAGE_DIR}/*)
endif()
add_custom_command(
  OUTPUT ${TERVO_ASSETS_CPP}
  COMMAND tervo-assets ${TERVO_PAGE_DIR} ${TERVO_ASSETS_CPP}
  DEPENDS tervo-assets ${page_depends}
  COMMENT "Compressing the embedded page"
  VERBATIM)
# The table alone, for the core and for the tests that load the real page.
add_library(tervo_page_assets STATIC ${TERVO_ASSETS_CPP})
target_link_libraries(tervo_page_assets PUBLIC tervo_flags)

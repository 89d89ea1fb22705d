# The web page: its npm packages (npm ci, once per change of the lock file)
# and its production build (vite), rebuilt when a source changes. The output
# goes to <build>/renderer/dist, so build trees never share it.
set(TERVO_RENDERER_DIR ${CMAKE_SOURCE_DIR}/packages/renderer)
set(TERVO_PAGE_OUT ${CMAKE_BINARY_DIR}/renderer/dist)
find_program(TERVO_NODE node REQUIRED)
find_program(TERVO_NPM npm REQUIRED)

set(TERVO_NPM_STAMP ${CMAKE_BINARY_DIR}/renderer/npm-ci.stamp)
add_custom_command(
  OUTPUT ${TERVO_NPM_STAMP}
  COMMAND ${TERVO_RENDERER_DIR}/scripts/install-deps.sh
  COMMAND ${CMAKE_COMMAND} -E touch ${TERVO_NPM_STAMP}
  DEPENDS ${TERVO_RENDERER_DIR}/package.json ${TERVO_RENDERER_DIR}/package-lock.json
  WORKING_DIRECTORY ${TERVO_RENDERER_DIR}
  COMMENT "Installing the page's npm packages"
  VERBATIM)

file(GLOB_RECURSE renderer_sources CONFIGURE_DEPENDS ${TERVO_RENDERER_DIR}/src/*)
set(TERVO_PAGE_STAMP ${CMAKE_BINARY_DIR}/renderer/page.stamp)
add_custom_command(
  OUTPUT ${TERVO_PAGE_STAMP}
  COMMAND ${CMAKE_COMMAND} -E env TERVO_PAGE_OUT=${TERVO_PAGE_OUT}
          ${TERVO_NODE} node_modules/vite/bin/vite.js build --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${TERVO_PAGE_STAMP}
  DEPENDS ${TERVO_NPM_STAMP} ${renderer_sources} ${TERVO_RENDERER_DIR}/index.html
          ${TERVO_RENDERER_DIR}/vite.config.ts ${TERVO_RENDERER_DIR}/tsconfig.json
  WORKING_DIRECTORY ${TERVO_RENDERER_DIR}
  COMMENT "Building the page"
  VERBATIM)
add_custom_target(tervo_page ALL DEPENDS ${TERVO_PAGE_STAMP})

if(TERVO_BUILD_TESTS)
  # The page's own suites: the type check, the pure modules (vitest) and the
  # browser run against the built page (Playwright driving Debian's chromium).
  add_test(NAME page_types COMMAND ${TERVO_NODE} node_modules/typescript/bin/tsc --noEmit -p .
    WORKING_DIRECTORY ${TERVO_RENDERER_DIR})
  add_test(NAME page_unit COMMAND ${TERVO_NODE} node_modules/vitest/vitest.mjs run --reporter=dot
    WORKING_DIRECTORY ${TERVO_RENDERER_DIR})
  add_test(NAME page_browser COMMAND ${TERVO_NODE} tests/browser/run.mjs
    WORKING_DIRECTORY ${TERVO_RENDERER_DIR})
  # The browser run takes a few minutes on a quiet machine and several times
  # that on a busy one; the limit only stops a run that hangs.
  set_tests_properties(page_browser PROPERTIES TIMEOUT 3600 ENVIRONMENT
    "TERVO_PAGE_DIST=${TERVO_PAGE_OUT};TERVO_SCREENSHOTS=${CMAKE_BINARY_DIR}/renderer/screenshots")
endif()

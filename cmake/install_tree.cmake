# Run by `cmake --install`: writes the installed tree's product file, which
# tells the program it runs from an installed tree and names its version,
# its release host and the key that verifies its updates, and links the
# program into the prefix's bin folder.
# In: CMAKE_INSTALL_PREFIX, TERVO_TREE_DIR, TERVO_VERSION, TERVO_RELEASE_HOST,
# TERVO_UPDATE_PUBKEY.
if(NOT TERVO_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+(-[0-9A-Za-z.-]+)?(\\+[0-9A-Za-z.-]+)?$")
  message(FATAL_ERROR "not a semantic version: ${TERVO_VERSION}")
endif()
if(NOT TERVO_RELEASE_HOST MATCHES "^[a-z0-9.-]+(:[0-9]+)?$")
  message(FATAL_ERROR "not a host name: ${TERVO_RELEASE_HOST}")
endif()
if(NOT TERVO_UPDATE_PUBKEY MATCHES "^[A-Za-z0-9+/=]*$")
  message(FATAL_ERROR "the update key is not Base64")
endif()
set(tree "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${TERVO_TREE_DIR}")
file(WRITE "${tree}/product.json"
     "{\"name\":\"tervo\",\"version\":\"${TERVO_VERSION}\",\"releaseHost\":\"${TERVO_RELEASE_HOST}\",\"updateKey\":\"${TERVO_UPDATE_PUBKEY}\"}\n")
message(STATUS "Installing: ${tree}/product.json (version ${TERVO_VERSION})")
if(NOT TERVO_UPDATE_PUBKEY)
  message(STATUS "No update key: this copy will not update itself")
endif()
set(bin "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
file(MAKE_DIRECTORY "${bin}")
file(REMOVE "${bin}/tervo")
file(CREATE_LINK "../${TERVO_TREE_DIR}/tervo" "${bin}/tervo" SYMBOLIC)

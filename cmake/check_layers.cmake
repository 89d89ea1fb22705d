cmake_minimum_required(VERSION 3.25)

# Checks that every include of the sources points down the layers:
#   cmake -DROOT=<source dir> -P cmake/check_layers.cmake
#
# The folders below are listed from the bottom up. A source file may include
# files of its own folder and of folders listed before it, never after it.
# Implementation folders (the real and in-memory platforms, the GTK and
# headless shells) are included only from themselves and from app/ and tools/,
# which assemble them. Tests and benchmarks are left out: they may reach
# anything they drive.
set(layers
  base
  engine/src/core engine/src/text engine/src/context engine/src/detectors engine/src/extractors
  engine/src/language_detectors engine/src/actions engine/src
  platform/include platform/common platform/memory platform/linux
  shell/include shell/common shell/headless shell/gtk
  core/src/util core/src/logging core/src/files core/src/database core/src/settings core/src/history
  core/src/services core/src/previews core/src/capture core/src/paste core/src/actions core/src/windows core/src/ipc core/src/app
  app tools)
set(implementations platform/memory platform/linux shell/headless shell/gtk)
set(assemblers app tools)

# The folder of a path: the longest listed folder that holds it.
function(layer_of path out)
  set(best "")
  foreach(layer IN LISTS layers)
    string(LENGTH "${layer}/" len)
    string(SUBSTRING "${path}" 0 ${len} head)
    if(head STREQUAL "${layer}/")
      string(LENGTH "${best}" best_len)
      if(len GREATER best_len)
        set(best "${layer}")
      endif()
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources RELATIVE "${ROOT}"
  "${ROOT}/base/*.h" "${ROOT}/base/*.cpp" "${ROOT}/engine/*.h" "${ROOT}/engine/*.cpp"
  "${ROOT}/platform/*.h" "${ROOT}/platform/*.cpp" "${ROOT}/shell/*.h" "${ROOT}/shell/*.cpp"
  "${ROOT}/core/*.h" "${ROOT}/core/*.cpp" "${ROOT}/app/*.h" "${ROOT}/app/*.cpp"
  "${ROOT}/tools/*.h" "${ROOT}/tools/*.cpp")
list(FILTER sources EXCLUDE REGEX "(^|/)(tests|bench)/")

set(faults "")
set(checked 0)
foreach(source IN LISTS sources)
  layer_of("${source}" own)
  if(own STREQUAL "")
    list(APPEND faults "${source}: in no listed folder")
    continue()
  endif()
  list(FIND layers "${own}" own_rank)
  file(STRINGS "${ROOT}/${source}" includes REGEX "^#include \"[^\"]+\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" target "${line}")
    layer_of("${target}" theirs)
    math(EXPR checked "${checked} + 1")
    if(theirs STREQUAL "")
      if(NOT EXISTS "${ROOT}/${target}")
        continue()  # generated or a library's own header
      endif()
      list(APPEND faults "${source} includes ${target}, which is in no listed folder")
      continue()
    endif()
    if(theirs STREQUAL own)
      continue()
    endif()
    list(FIND layers "${theirs}" their_rank)
    if(their_rank GREATER own_rank)
      list(APPEND faults "${source} (${own}) includes ${target} from the layer above, ${theirs}")
    elseif(theirs IN_LIST implementations AND NOT own IN_LIST assemblers)
      list(APPEND faults "${source} (${own}) includes ${target} from the implementation ${theirs}")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "includes against the layers:\n  ${text}")
endif()
list(LENGTH sources files)
message(STATUS "layers: ${files} files, ${checked} includes, all pointing down")

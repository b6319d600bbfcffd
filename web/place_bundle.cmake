# Puts a freshly built page bundle in place whole: the bundle folder is a link to one of two trees, and
# the link is replaced by a rename, so a reader sees the old bundle or the new one and never a half
# written one. The tree before stays until the next build, for readers that are still inside it.
#   cmake -DDIST=<bundle folder> -DSTEP=clear|place -P place_bundle.cmake
# clear: empties <DIST>.next, where the bundle is built; place: moves it in place.
cmake_minimum_required(VERSION 3.20)
set(next "${DIST}.next")
if(STEP STREQUAL "clear")
  file(REMOVE_RECURSE "${next}")
  return()
endif()
if(NOT EXISTS "${next}/index.html")
  message(FATAL_ERROR "no bundle built in ${next}")
endif()

get_filename_component(parent "${DIST}" DIRECTORY)
get_filename_component(name "${DIST}" NAME)
set(current "")
if(IS_SYMLINK "${DIST}")
  file(READ_SYMLINK "${DIST}" current)
elseif(EXISTS "${DIST}")
  # A bundle folder of the layout before: kept aside until the link is in place.
  file(REMOVE_RECURSE "${DIST}.before")
  file(RENAME "${DIST}" "${DIST}.before")
endif()
if(current STREQUAL "${name}.a")
  set(target "${name}.b")
else()
  set(target "${name}.a")
endif()
file(REMOVE_RECURSE "${parent}/${target}")
file(RENAME "${next}" "${parent}/${target}")
file(REMOVE "${DIST}.link")
file(CREATE_LINK "${target}" "${DIST}.link" SYMBOLIC)
file(RENAME "${DIST}.link" "${DIST}")
file(REMOVE_RECURSE "${DIST}.before")

# Removes what the install rules of the build tree BUILD_DIR put under PREFIX (and
# $DESTDIR, as `make install` honours it):
#   cmake -DBUILD_DIR=build -DPREFIX=/usr/local -P cmake/uninstall.cmake
# The list of files comes from installing the same tree into a scratch folder, so it
# is right whatever was installed last from this tree, or from where.
foreach(var BUILD_DIR PREFIX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "uninstall.cmake needs -D${var}=...")
  endif()
endforeach()
get_filename_component(BUILD_DIR "${BUILD_DIR}" ABSOLUTE)
set(scratch "${BUILD_DIR}/uninstall-list")
file(REMOVE_RECURSE "${scratch}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${scratch}
          ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not list the installed files of ${BUILD_DIR}")
endif()
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${scratch}" "${scratch}/*")
file(GLOB_RECURSE folders LIST_DIRECTORIES true RELATIVE "${scratch}" "${scratch}/*")
file(REMOVE_RECURSE "${scratch}")

foreach(file IN LISTS installed)
  set(path "$ENV{DESTDIR}/${file}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Removing: ${path}")
    file(REMOVE "${path}")
  endif()
endforeach()

# Folders of the program's own (share/doc/dulk) go too; shared ones such as bin/ stay.
foreach(folder IN LISTS folders)
  get_filename_component(name "${folder}" NAME)
  set(path "$ENV{DESTDIR}/${folder}")
  if(name STREQUAL "dulk" AND IS_DIRECTORY "${path}")
    file(GLOB left "${path}/*")
    if(NOT left)
      message(STATUS "Removing: ${path}/")
      file(REMOVE_RECURSE "${path}")
    endif()
  endif()
endforeach()

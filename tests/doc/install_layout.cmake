# cmake -DBUILD_DIR=... -DMANPAGE=... -DSBINDIR=... -DMANDIR=... -P install_layout.cmake
# Installs the build for the prefix /usr below a DESTDIR inside the build directory (so nothing
# reaches the real /, whatever a destination says) and checks that exactly the utility, in the
# build's sbin directory, and its manual page, in section 8, were laid out.
set(root ${BUILD_DIR}/install-layout)
file(REMOVE_RECURSE ${root})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${root}
          ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()

file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
list(SORT installed)
# A directory relative to the prefix, or absolute (a distribution may give /usr/bin for sbin).
function(below_root var dir)
  if(IS_ABSOLUTE ${dir})
    string(REGEX REPLACE "^/+" "" dir ${dir})
  else()
    set(dir usr/${dir})
  endif()
  set(${var} ${dir} PARENT_SCOPE)
endfunction()
below_root(sbin ${SBINDIR})
below_root(man ${MANDIR})
set(expected ${sbin}/vlxutillnx ${man}/man8/vlxutillnx.8)
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed: ${installed}\nexpected:  ${expected}")
endif()

file(READ ${MANPAGE} source HEX)
file(READ ${root}/${man}/man8/vlxutillnx.8 copy HEX)
if(NOT source STREQUAL copy)
  message(FATAL_ERROR "the installed manual page differs from ${MANPAGE}")
endif()
execute_process(COMMAND test -x ${root}/${sbin}/vlxutillnx RESULT_VARIABLE executable)
if(NOT executable EQUAL 0)
  message(FATAL_ERROR "the installed utility is not executable")
endif()
file(REMOVE_RECURSE ${root})

# Installs the build into a fresh prefix and checks what the desktop and a
# server need: the program, its menu entry naming it and its icon, the icon
# itself, and the systemd user unit naming the program where this install
# put it, in a folder systemd reads. Where the tools are there, the entry
# must pass desktop-file-validate without a word and the unit
# systemd-analyze verify.
# Called by CTest with -DBUILD=<build folder> -DPREFIX=<a folder to use>.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
set(unit "${PREFIX}/share/systemd/user/larkspan.service")
foreach(file bin/larkspan share/applications/larkspan.desktop
             share/icons/hicolor/scalable/apps/larkspan.svg share/systemd/user/larkspan.service)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(READ "${PREFIX}/share/applications/larkspan.desktop" entry)
foreach(line "[Desktop Entry]" "Type=Application" "Name=Larkspan" "Exec=larkspan" "Icon=larkspan")
  string(FIND "${entry}" "${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the desktop entry lacks \"${line}\"")
  endif()
endforeach()
file(READ "${PREFIX}/share/icons/hicolor/scalable/apps/larkspan.svg" icon)
string(FIND "${icon}" "<svg" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the icon is no SVG")
endif()
file(READ "${unit}" service)
string(FIND "${service}" "ExecStart=\"${PREFIX}/bin/larkspan\" /headless\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the unit does not start ${PREFIX}/bin/larkspan:\n${service}")
endif()

find_program(VALIDATE desktop-file-validate)
if(VALIDATE)
  execute_process(COMMAND "${VALIDATE}" "${PREFIX}/share/applications/larkspan.desktop"
    RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(NOT result EQUAL 0 OR NOT said STREQUAL "")
    message(FATAL_ERROR "desktop-file-validate: ${said}")
  endif()
else()
  message(STATUS "desktop-file-validate is missing (Debian: desktop-file-utils): not run")
endif()
find_program(ANALYZE systemd-analyze)
if(ANALYZE)
  # A user manager's checks want a runtime folder of their own.
  set(runtime "${PREFIX}-runtime")
  file(MAKE_DIRECTORY "${runtime}")
  file(CHMOD "${runtime}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "XDG_RUNTIME_DIR=${runtime}"
                          "${ANALYZE}" --user verify "${unit}"
    RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE said)
  file(REMOVE_RECURSE "${runtime}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "systemd-analyze verify: ${said}")
  endif()
else()
  message(STATUS "systemd-analyze is missing (Debian: systemd): not run")
endif()
file(REMOVE_RECURSE "${PREFIX}")

# Installs the build into a fresh prefix and checks what the desktop needs:
# the program, its menu entry naming it and its icon, and the icon itself.
# Called by CTest with -DBUILD=<build folder> -DPREFIX=<a folder to use>.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(file bin/larkspan share/applications/larkspan.desktop
             share/icons/hicolor/scalable/apps/larkspan.svg)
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
file(REMOVE_RECURSE "${PREFIX}")

# Included by the install script: didadivu_install_desktop_entry(TEMPLATE
# PROGRAM DESTINATION) writes the desktop entry TEMPLATE into
# DESTINATION (relative to the prefix), with @DIDADIVU_DESKTOP_EXEC@ replaced
# by the absolute path of PROGRAM (relative to the prefix). It runs when
# installing, so the path names the prefix given to `cmake --install
# --prefix`; DESTDIR is honoured and the file goes into the install manifest.
function(didadivu_install_desktop_entry template program destination)
  get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
  set(path "${prefix}/${program}")
  # An Exec argument: quoted when it holds a reserved character, with ",
  # `, $ and \ escaped inside the quotes; % is doubled everywhere (field
  # codes). The file's own string escaping then doubles every backslash.
  set(exec "${path}")
  if(NOT path MATCHES "^[A-Za-z0-9/._+,:=@%-]+$")
    string(REPLACE "\\" "\\\\" exec "${exec}")
    string(REPLACE "\"" "\\\"" exec "${exec}")
    string(REPLACE "`" "\\`" exec "${exec}")
    string(REPLACE "$" "\\$" exec "${exec}")
    set(exec "\"${exec}\"")
    string(REPLACE "\\" "\\\\" exec "${exec}")
  endif()
  string(REPLACE "%" "%%" exec "${exec}")

  file(READ "${template}" text)
  string(REPLACE "@DIDADIVU_DESKTOP_EXEC@" "${exec}" text "${text}")
  set(target "$ENV{DESTDIR}${prefix}/${destination}")
  message(STATUS "Installing: ${target}")
  file(WRITE "${target}" "${text}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

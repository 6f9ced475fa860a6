# Run by `cmake --install` (see CMakeLists.txt): makes killrank.service for
# the prefix being installed to and installs it with killrank.timer. Set
# before it: KILLRANK_SOURCE_DIR, KILLRANK_BINARY_DIR, KILLRANK_UNIT_DIR.
#
# ExecStart= is parsed by systemd, not a shell: the binary's path is made
# absolute, "%" is doubled (a specifier otherwise) and a path with blanks is
# quoted, so that every prefix systemd can run a binary from gives a unit
# that `systemd-analyze verify` accepts and that runs the installed binary.
# systemd runs no binary whose path holds quotes or backslashes: under such
# a prefix the units are left out, and said so.
set(exec "${CMAKE_INSTALL_PREFIX}/bin/killrank")
get_filename_component(exec "${exec}" ABSOLUTE)
string(REGEX MATCH "[\"'\\\\]" unsafe "${exec}")
if(unsafe)
  message(WARNING "killrank.service and killrank.timer are not installed: systemd runs no "
                  "binary whose path holds quotes or backslashes (${exec})")
  return()
endif()
string(REPLACE "%" "%%" exec "${exec}")
if(exec MATCHES "[ \t]")
  set(exec "\"${exec}\"")
endif()
set(KILLRANK_EXEC "${exec}")
configure_file("${KILLRANK_SOURCE_DIR}/contrib/killrank.service.in"
               "${KILLRANK_BINARY_DIR}/contrib/killrank.service" @ONLY)
file(INSTALL "${KILLRANK_BINARY_DIR}/contrib/killrank.service"
             "${KILLRANK_SOURCE_DIR}/contrib/killrank.timer"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/${KILLRANK_UNIT_DIR}")

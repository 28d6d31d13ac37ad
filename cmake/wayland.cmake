# Generates the client code of the Wayland protocols the host speaks.
# Sets WAYLAND_PROTOCOL_SOURCES and WAYLAND_PROTOCOL_INCLUDE_DIR.
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
if(NOT WAYLAND_PROTOCOLS_DIR)
  set(WAYLAND_PROTOCOLS_DIR /usr/share/wayland-protocols)
endif()

set(WAYLAND_PROTOCOL_INCLUDE_DIR ${CMAKE_BINARY_DIR}/protocols)
set(WAYLAND_PROTOCOL_SOURCES "")
file(MAKE_DIRECTORY ${WAYLAND_PROTOCOL_INCLUDE_DIR})

# name: the base of the generated files; xml: the protocol description.
function(ssaver_wayland_protocol name xml)
  set(header ${WAYLAND_PROTOCOL_INCLUDE_DIR}/${name}-client-protocol.h)
  set(code ${WAYLAND_PROTOCOL_INCLUDE_DIR}/${name}-protocol.c)
  add_custom_command(
    OUTPUT ${header}
    COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${header}
    DEPENDS ${xml}
    VERBATIM)
  add_custom_command(
    OUTPUT ${code}
    COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${code}
    DEPENDS ${xml} ${header}
    VERBATIM)
  set(WAYLAND_PROTOCOL_SOURCES ${WAYLAND_PROTOCOL_SOURCES} ${header} ${code} PARENT_SCOPE)
endfunction()

ssaver_wayland_protocol(wlr-layer-shell-unstable-v1
  ${CMAKE_SOURCE_DIR}/protocols/wlr-layer-shell-unstable-v1.xml)
ssaver_wayland_protocol(xdg-output-unstable-v1
  ${WAYLAND_PROTOCOLS_DIR}/unstable/xdg-output/xdg-output-unstable-v1.xml)
ssaver_wayland_protocol(xdg-shell
  ${WAYLAND_PROTOCOLS_DIR}/stable/xdg-shell/xdg-shell.xml)

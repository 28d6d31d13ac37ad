# Generates the client code of the Wayland protocols the host speaks.
# Sets WAYLAND_PROTOCOL_SOURCES and WAYLAND_PROTOCOL_INCLUDE_DIR.
set(WAYLAND_PROTOCOL_SOURCES "")
set(WAYLAND_PROTOCOL_INCLUDE_DIR ${CMAKE_BINARY_DIR}/protocols)

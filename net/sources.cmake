# Networking: the socket layer's start, and what the rest of the kernel gets from the
# network layer until it is built.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/socket_init.cpp
	${CMAKE_CURRENT_LIST_DIR}/net_none.cpp)

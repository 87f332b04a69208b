# Ping sockets: the identifier table, permission and bind, Echo send, replies and errors,
# /proc/net/icmp.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/ping_proc.cpp
	${CMAKE_CURRENT_LIST_DIR}/ping_receive.cpp
	${CMAKE_CURRENT_LIST_DIR}/ping_send.cpp
	${CMAKE_CURRENT_LIST_DIR}/ping_sock.cpp
	${CMAKE_CURRENT_LIST_DIR}/ping_table.cpp)

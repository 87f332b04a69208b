# UDP and UDP-Lite for both families: the socket tables, ports, the /proc listings, and the
# life of a sock outside the data path with the start-up of both protocols.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/udp_port.cpp
	${CMAKE_CURRENT_LIST_DIR}/udp_proc.cpp
	${CMAKE_CURRENT_LIST_DIR}/udp_socket.cpp
	${CMAKE_CURRENT_LIST_DIR}/udp_table.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/udp_test.cpp)

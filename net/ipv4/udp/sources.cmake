# UDP and UDP-Lite over IPv4: the socket tables and lookup, receive and the receive call,
# ICMP errors, send and corking, ports, options, listings and start-up.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/udp_error.cpp
	${CMAKE_CURRENT_LIST_DIR}/udp_lookup.cpp
	${CMAKE_CURRENT_LIST_DIR}/udp_port.cpp
	${CMAKE_CURRENT_LIST_DIR}/udp_proc.cpp
	${CMAKE_CURRENT_LIST_DIR}/udp_receive.cpp
	${CMAKE_CURRENT_LIST_DIR}/udp_recvmsg.cpp
	${CMAKE_CURRENT_LIST_DIR}/udp_send.cpp
	${CMAKE_CURRENT_LIST_DIR}/udp_socket.cpp
	${CMAKE_CURRENT_LIST_DIR}/udp_table.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/udp_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/udp_send_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/udp_test.cpp)

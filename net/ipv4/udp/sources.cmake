# UDP and UDP-Lite over IPv4: lookup, receive and the receive call, ICMP errors, send and
# corking.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/udp_error.cpp
	${CMAKE_CURRENT_LIST_DIR}/udp_lookup.cpp
	${CMAKE_CURRENT_LIST_DIR}/udp_receive.cpp
	${CMAKE_CURRENT_LIST_DIR}/udp_recvmsg.cpp
	${CMAKE_CURRENT_LIST_DIR}/udp_send.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/udp_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/udp_link_test.cpp)

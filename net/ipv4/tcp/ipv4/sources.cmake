# TCP over IPv4: the receive order and backlog (its steps shared with IPv6), sockless
# replies and their segments, ICMP errors, connect, connection requests and request
# segment processing, and the TCP proto with the IPv4 family operations.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/tcp_conn_request.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_error_common.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_family_receive.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_ipv4_connect.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_ipv4_error.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_ipv4_receive.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_ipv4_reply.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_ipv4_request.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_ipv4_sock.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_reply_segment.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_request_check.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/tcp_segment_test.cpp)

# TCP over IPv4: the protocol handler and per-sock receive, sockless replies, ICMP errors,
# connect, connection requests, SYN-cookie checks, and the TCP proto with the IPv4 family
# operations.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/tcp_ipv4_connect.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_ipv4_error.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_ipv4_receive.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_ipv4_reply.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_ipv4_request.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_ipv4_sock.cpp
	${CMAKE_CURRENT_LIST_DIR}/syncookie_v4_check.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/tcp_segment_test.cpp)

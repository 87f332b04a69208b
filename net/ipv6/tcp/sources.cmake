# TCP over IPv6: the connection tables keyed by IPv6 addresses, routes and transmission of
# connection socks, receive, sockless replies, active and passive open, ICMPv6 errors,
# SYN cookies, /proc/net/tcp6 and the TCPv6 proto.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/inet6_connection_sock.cpp
	${CMAKE_CURRENT_LIST_DIR}/inet6_hashtables.cpp
	${CMAKE_CURRENT_LIST_DIR}/syncookie6.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp6_connect.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp6_error.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp6_pktoptions.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp6_proc.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp6_receive.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp6_reply.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp6_request.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp6_sock.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/tcp6_receive_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp6_test.cpp)

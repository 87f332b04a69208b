# The IP level of IPv4 sockets: options, control messages, the router-alert chain, the
# error queue's records and the datagram connect.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/ip4_datagram.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip_cmsg_recv.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip_cmsg_send.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip_error_queue.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip_getsockopt.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip_router_alert.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip_setsockopt.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/ip_sockopt_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip_sockopt_bench.cpp)

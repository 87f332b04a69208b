# The steps of TCP that each network family's glue shares: the receive order and backlog,
# sockless replies and their segments, ICMP error handling once the sock is found, connection
# requests and the check of a request's final ACK.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/tcp_conn_request.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_error_common.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_family_receive.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_reply_segment.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_request_check.cpp)

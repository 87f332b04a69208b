# Fast Open: the cookie key and cookies, the server's SYN-data children with their limit,
# the client's SYN data.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/tcp_fastopen_accept.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_fastopen_client.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_fastopen_key.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_fastopen_queue.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_fastopen_send.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_fastopen_synack_timer.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/tcp_fastopen_test.cpp)

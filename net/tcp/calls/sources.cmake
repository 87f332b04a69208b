# TCP's socket calls: send and receive, poll and the queue ioctls, the TCP option level and
# the connection-info record.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/tcp_poll.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_recvmsg.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_sendmsg.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_sockopt.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/tcp_calls_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_stream_bench.cpp)

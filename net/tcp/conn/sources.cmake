# Connection sockets of TCP: the connection tables and bind buckets, ports and the bind
# reuse rules, listening, accepting and the table of pending requests, children, timers,
# TIME-WAIT minisockets with their death row, and TIME-WAIT segment processing.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/inet_bind_bucket.cpp
	${CMAKE_CURRENT_LIST_DIR}/inet_csk_child.cpp
	${CMAKE_CURRENT_LIST_DIR}/inet_csk_listen.cpp
	${CMAKE_CURRENT_LIST_DIR}/inet_csk_port.cpp
	${CMAKE_CURRENT_LIST_DIR}/inet_csk_requests.cpp
	${CMAKE_CURRENT_LIST_DIR}/inet_csk_timers.cpp
	${CMAKE_CURRENT_LIST_DIR}/inet_hash_connect.cpp
	${CMAKE_CURRENT_LIST_DIR}/inet_hashtables.cpp
	${CMAKE_CURRENT_LIST_DIR}/inet_timewait_death_row.cpp
	${CMAKE_CURRENT_LIST_DIR}/inet_timewait_sock.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_timewait.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/conn_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/conn_test.cpp)

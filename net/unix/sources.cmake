# UNIX-domain sockets: the family and its socks, the name table, connections, poll and the
# queue ioctls, datagram and stream messages with their credentials and passed files, the
# accounting of files in flight and the collector of unreachable sockets, the settings and
# /proc/net/unix.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/af_unix.cpp
	${CMAKE_CURRENT_LIST_DIR}/unix_names.cpp
	${CMAKE_CURRENT_LIST_DIR}/unix_connect.cpp
	${CMAKE_CURRENT_LIST_DIR}/unix_poll.cpp
	${CMAKE_CURRENT_LIST_DIR}/unix_scm.cpp
	${CMAKE_CURRENT_LIST_DIR}/unix_dgram.cpp
	${CMAKE_CURRENT_LIST_DIR}/unix_stream.cpp
	${CMAKE_CURRENT_LIST_DIR}/unix_inflight.cpp
	${CMAKE_CURRENT_LIST_DIR}/unix_gc.cpp
	${CMAKE_CURRENT_LIST_DIR}/unix_sysctl.cpp
	${CMAKE_CURRENT_LIST_DIR}/unix_proc.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/unix_bench.cpp)

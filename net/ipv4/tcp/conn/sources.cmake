# Connection sockets of TCP: the connection tables and bind buckets, ports and the bind
# reuse rules, listening, accepting and the table of pending requests, children, timers,
# and TIME-WAIT minisockets with their death row.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/inet_hashtables.cpp)

# Raw IPv4 sockets: the table by protocol, received copies and errors, send, the listing.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/raw_proc.cpp
	${CMAKE_CURRENT_LIST_DIR}/raw_receive.cpp
	${CMAKE_CURRENT_LIST_DIR}/raw_send.cpp
	${CMAKE_CURRENT_LIST_DIR}/raw_sock.cpp
	${CMAKE_CURRENT_LIST_DIR}/raw_table.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/raw_bench.cpp)

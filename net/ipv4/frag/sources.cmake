# IPv4 fragments: datagram building with corking, fragmentation on output, and reassembly
# in the generic fragment queues.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/inet_fragment.cpp
	${CMAKE_CURRENT_LIST_DIR}/inet_frag_sysctl.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip_append.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip_datagram.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip_defrag.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip_frag_sysctl.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip_fragment.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/ip_defrag_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip_fragment_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip_defrag_bench.cpp)

# ICMP: echo and error messages with their rate limits.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/icmp.cpp
	${CMAKE_CURRENT_LIST_DIR}/icmp_limit.cpp
	${CMAKE_CURRENT_LIST_DIR}/icmp_receive.cpp
	${CMAKE_CURRENT_LIST_DIR}/icmp_send.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/icmp_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/icmp_bench.cpp)

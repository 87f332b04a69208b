# IPv6 forwarding: the input of routes that lead to another node.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/ip6_forward.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/ip6_forward_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip6_forward_test.cpp)

# IPv4 routing tables: the trie, route information and nexthops, the front end with its tables
# and messages, and the policy rules.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/fib_trie.cpp
	${CMAKE_CURRENT_LIST_DIR}/fib_trie_resize.cpp
	${CMAKE_CURRENT_LIST_DIR}/fib_trie_walk.cpp
	${CMAKE_CURRENT_LIST_DIR}/fib_prefix_filter.cpp
	${CMAKE_CURRENT_LIST_DIR}/fib_route_proc.cpp
	${CMAKE_CURRENT_LIST_DIR}/fib_info.cpp
	${CMAKE_CURRENT_LIST_DIR}/fib_nexthop.cpp
	${CMAKE_CURRENT_LIST_DIR}/fib_route_message.cpp
	${CMAKE_CURRENT_LIST_DIR}/fib_frontend.cpp
	${CMAKE_CURRENT_LIST_DIR}/fib_validate.cpp
	${CMAKE_CURRENT_LIST_DIR}/fib_ifaddr.cpp
	${CMAKE_CURRENT_LIST_DIR}/fib_netlink.cpp
	${CMAKE_CURRENT_LIST_DIR}/fib_ioctl.cpp
	${CMAKE_CURRENT_LIST_DIR}/fib4_rules.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/fib_trie_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/fib_netlink_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/fib_trie_bench.cpp)
# The test cases run once: compiled for size, as net/ipv4's own.
set_property(SOURCE
	${CMAKE_CURRENT_LIST_DIR}/fib_trie_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/fib_netlink_test.cpp
	APPEND PROPERTY COMPILE_OPTIONS -Os)

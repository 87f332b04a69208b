# IPv6 routes: the prefix tree and its walkers, tables, route entries and their operations,
# lookups, configuration and route messages.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/fib6_tree.cpp
	${CMAKE_CURRENT_LIST_DIR}/fib6_walk.cpp
	${CMAKE_CURRENT_LIST_DIR}/fib6_table.cpp
	${CMAKE_CURRENT_LIST_DIR}/route_entry.cpp
	${CMAKE_CURRENT_LIST_DIR}/route_lookup.cpp
	${CMAKE_CURRENT_LIST_DIR}/route_redirect.cpp
	${CMAKE_CURRENT_LIST_DIR}/route_memo.cpp
	${CMAKE_CURRENT_LIST_DIR}/route_untabled.cpp
	${CMAKE_CURRENT_LIST_DIR}/route_config.cpp
	${CMAKE_CURRENT_LIST_DIR}/route_netlink.cpp
	${CMAKE_CURRENT_LIST_DIR}/route_ioctl.cpp
	${CMAKE_CURRENT_LIST_DIR}/route_sysctl.cpp
	${CMAKE_CURRENT_LIST_DIR}/route_proc.cpp
	${CMAKE_CURRENT_LIST_DIR}/route_drop_count.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/fib6_tree_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/route_netlink_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/route_lookup_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/route_proc_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/route_lookup_bench.cpp)

# Multicast routing: the daemon's tables, vifs and entries, and forwarding between vifs.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/ipmr_control.cpp
	${CMAKE_CURRENT_LIST_DIR}/ipmr_forward.cpp
	${CMAKE_CURRENT_LIST_DIR}/ipmr_netlink.cpp
	${CMAKE_CURRENT_LIST_DIR}/ipmr_proc.cpp
	${CMAKE_CURRENT_LIST_DIR}/ipmr_route_query.cpp
	${CMAKE_CURRENT_LIST_DIR}/ipmr_rules.cpp
	${CMAKE_CURRENT_LIST_DIR}/ipmr_table.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/ipmr_forward_bench.cpp)

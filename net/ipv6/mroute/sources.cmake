# IPv6 multicast routing: the daemon's table, mifs and cache entries, the unresolved queue
# and forwarding between mifs.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/ip6mr_control.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip6mr_forward.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip6mr_netlink.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip6mr_proc.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip6mr_route_query.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip6mr_table.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip6mr_unresolved.cpp)
# The daemon's configuration and the listings are not packet paths: small over fast.
set_source_files_properties(
	${CMAKE_CURRENT_LIST_DIR}/ip6mr_control.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip6mr_netlink.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip6mr_proc.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip6mr_route_query.cpp
	PROPERTIES COMPILE_OPTIONS -Os)

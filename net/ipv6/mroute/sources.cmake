# IPv6 multicast routing: the family of the shared tables, the daemon's control and
# forwarding between mifs.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/ip6mr_control.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip6mr_family.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip6mr_forward.cpp)

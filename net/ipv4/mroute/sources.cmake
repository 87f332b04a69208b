# IPv4 multicast routing: the family of the shared tables, the daemon's control and
# forwarding between vifs.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/ipmr_control.cpp
	${CMAKE_CURRENT_LIST_DIR}/ipmr_family.cpp
	${CMAKE_CURRENT_LIST_DIR}/ipmr_forward.cpp
	${CMAKE_CURRENT_LIST_DIR}/ipmr_rules.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/ipmr_forward_bench.cpp)

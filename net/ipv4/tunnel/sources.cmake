# The tunnel core that IPv4 tunnel drivers share.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/ip_tunnel_core.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip_tunnel_stats.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/ip_tunnel_test.cpp)

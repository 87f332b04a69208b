# IPv4's side of the IPsec framework.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/xfrm4_glue.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm4_policy.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm4_protocol.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm4_state.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm4_sysctl.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm4_udp_encap.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/xfrm4_state_test.cpp)

# IPv6's side of the IPsec framework.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/xfrm6_glue.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm6_input.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm6_policy.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm6_protocol.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm6_state.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm6_sysctl.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/xfrm6_test.cpp)

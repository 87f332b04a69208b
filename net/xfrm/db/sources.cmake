# IPsec databases: selectors, the policies and states of a namespace, their walks and the
# policies of single sockets.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/xfrm_policy.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_selector.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_sock_policy.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_state.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_state_init.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_state_resolve.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_walk.cpp)
# The policy test comes first: it sees the first indices the image draws.
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/xfrm_policy_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_selector_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_sock_policy_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_state_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_walk_test.cpp)

# IPsec transform framework: selectors, the policy and state databases of a namespace and
# the replay windows of states.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/xfrm_afinfo.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_bundle.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_check.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_hold.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_input.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_km.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_lifetime.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_lookup.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_net.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_net_rebuild.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_net_setup.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_output.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_policy.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_registry.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_replay.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_secpath.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_selector.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_sock_policy.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_state.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_state_init.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_state_resolve.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_sysctl.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_timer.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_walk.cpp)
# The policy test comes first: it sees the first indices the image draws.
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/xfrm_policy_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_check_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_io_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_lifetime_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_lookup_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_net_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_registry_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_replay_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_selector_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_sock_policy_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_state_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_timer_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_walk_test.cpp)

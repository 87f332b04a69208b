# IPsec transform framework: the family, type and mode registries, key managers, the
# namespace's tables, settings and timers, lifetimes and the replay windows of states.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/xfrm_afinfo.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_bundle_ops.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_km.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_lifetime.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_net.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_net_rebuild.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_net_setup.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_netdev.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_registry.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_replay.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_sysctl.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_timer.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/xfrm_lifetime_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_net_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_registry_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_replay_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_timer_test.cpp)

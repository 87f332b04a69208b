# Actions: the kind registry, the instances in each kind's hash, action lists and the
# action messages. No action kind is built in.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/act_registry.cpp
	${CMAKE_CURRENT_LIST_DIR}/act_hash.cpp
	${CMAKE_CURRENT_LIST_DIR}/act_list.cpp
	${CMAKE_CURRENT_LIST_DIR}/act_netlink.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/act_test.cpp)

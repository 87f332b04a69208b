# The kernel core files that live directly in kernel/ and its small folders.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/cred.cpp
	${CMAKE_CURRENT_LIST_DIR}/module.cpp
	${CMAKE_CURRENT_LIST_DIR}/rcu/read_side.cpp
	${CMAKE_CURRENT_LIST_DIR}/time/jiffies.cpp)

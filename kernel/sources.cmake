# The kernel core files that live directly in kernel/ and its small folders.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/cred.cpp
	${CMAKE_CURRENT_LIST_DIR}/module.cpp
	${CMAKE_CURRENT_LIST_DIR}/rcu/read_side.cpp
	${CMAKE_CURRENT_LIST_DIR}/rcu/tiny.cpp
	${CMAKE_CURRENT_LIST_DIR}/rcu/srcu.cpp
	${CMAKE_CURRENT_LIST_DIR}/softirq.cpp
	${CMAKE_CURRENT_LIST_DIR}/tasklet.cpp
	${CMAKE_CURRENT_LIST_DIR}/irq_work.cpp
	${CMAKE_CURRENT_LIST_DIR}/up.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/softirq_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/irq_work_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/rcu/tiny_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/rcu/srcu_test.cpp)

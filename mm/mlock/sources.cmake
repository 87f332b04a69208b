# Memory locking: mlock and mlockall, populating ranges, the mlocked state of pages and the
# charge of locked shared memory.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/mlock.cpp
	${CMAKE_CURRENT_LIST_DIR}/populate.cpp
	${CMAKE_CURRENT_LIST_DIR}/munlock.cpp
	${CMAKE_CURRENT_LIST_DIR}/shm_lock.cpp
)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/mlock_test.cpp
)

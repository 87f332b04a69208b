# The sleeping locks: mutexes (with wound/wait), semaphores, read-write semaphores and the
# priority-inheriting mutexes.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/mutex.cpp
	${CMAKE_CURRENT_LIST_DIR}/semaphore.cpp
	${CMAKE_CURRENT_LIST_DIR}/rwsem.cpp
	${CMAKE_CURRENT_LIST_DIR}/rtmutex.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/mutex_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/semaphore_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/rtmutex_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/contended_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/lock_guard_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/lock_bench.cpp)
# The switch that silences the lock checks once their reports cannot be trusted.
list(APPEND kernel_sources ${CMAKE_CURRENT_LIST_DIR}/debug_locks.cpp)
# The last reference's drop under a spinlock.
list(APPEND kernel_sources ${CMAKE_CURRENT_LIST_DIR}/dec_and_lock.cpp)
list(APPEND kernel_test_sources ${CMAKE_CURRENT_LIST_DIR}/dec_and_lock_test.cpp)

# File locks: POSIX record locks and flock locks on each inode's lock list, their fcntl and
# flock calls, leases, and /proc/locks.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/file_lock.cpp
	${CMAKE_CURRENT_LIST_DIR}/posix_lock.cpp
	${CMAKE_CURRENT_LIST_DIR}/flock.cpp
	${CMAKE_CURRENT_LIST_DIR}/lock_fcntl.cpp
	${CMAKE_CURRENT_LIST_DIR}/lease.cpp
	${CMAKE_CURRENT_LIST_DIR}/proc_locks.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/locks_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/locks_bench.cpp)

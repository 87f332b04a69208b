# Sources of fs/debugfs.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/inode.cpp
	${CMAKE_CURRENT_LIST_DIR}/file.cpp)
list(APPEND kernel_test_sources ${CMAKE_CURRENT_LIST_DIR}/debugfs_test.cpp)

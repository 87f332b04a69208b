# devpts: the file system of pseudo-terminal slaves.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/inode.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/devpts_test.cpp)

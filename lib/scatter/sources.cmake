# Library: scatter. Portable sources (kernel image and host tests) and in-kernel cases.
list(APPEND kernel_lib_sources
	${CMAKE_CURRENT_LIST_DIR}/scatterlist.cpp
	${CMAKE_CURRENT_LIST_DIR}/sg_copy.cpp
	${CMAKE_CURRENT_LIST_DIR}/sg_iter.cpp)
list(APPEND kernel_lib_test_sources
	${CMAKE_CURRENT_LIST_DIR}/scatterlist_test.cpp)

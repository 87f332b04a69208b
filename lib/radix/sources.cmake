# Library: radix. Portable sources (kernel image and host tests) and in-kernel cases.
list(APPEND kernel_lib_sources
	${CMAKE_CURRENT_LIST_DIR}/ida.cpp
	${CMAKE_CURRENT_LIST_DIR}/idr.cpp
	${CMAKE_CURRENT_LIST_DIR}/radix_tree.cpp)
list(APPEND kernel_lib_test_sources
	${CMAKE_CURRENT_LIST_DIR}/idr_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/radix_tree_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/radix_tree_bench.cpp)

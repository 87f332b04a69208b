# Library: list. Portable sources (kernel image and host tests) and in-kernel cases.
list(APPEND kernel_lib_sources
	${CMAKE_CURRENT_LIST_DIR}/flex_array.cpp
	${CMAKE_CURRENT_LIST_DIR}/list_sort.cpp
	${CMAKE_CURRENT_LIST_DIR}/llist.cpp
	${CMAKE_CURRENT_LIST_DIR}/lockref.cpp
	${CMAKE_CURRENT_LIST_DIR}/plist.cpp
	${CMAKE_CURRENT_LIST_DIR}/rbtree.cpp
	${CMAKE_CURRENT_LIST_DIR}/timerqueue.cpp
	${CMAKE_CURRENT_LIST_DIR}/kfifo.cpp)
list(APPEND kernel_lib_test_sources
	${CMAKE_CURRENT_LIST_DIR}/containers_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/rbtree_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/rbtree_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/kfifo_test.cpp)

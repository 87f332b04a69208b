# Library: percpu. Portable sources (kernel image and host tests) and in-kernel cases.
list(APPEND kernel_lib_sources
	${CMAKE_CURRENT_LIST_DIR}/percpu_ida.cpp
	${CMAKE_CURRENT_LIST_DIR}/percpu_refcount.cpp)
list(APPEND kernel_lib_test_sources
	${CMAKE_CURRENT_LIST_DIR}/percpu_test.cpp)

# Library: stats. Portable sources (kernel image and host tests) and in-kernel cases.
list(APPEND kernel_lib_sources
	${CMAKE_CURRENT_LIST_DIR}/average.cpp
	${CMAKE_CURRENT_LIST_DIR}/dynamic_queue_limits.cpp
	${CMAKE_CURRENT_LIST_DIR}/flex_proportions.cpp)

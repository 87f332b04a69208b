# Library: netlink. Portable sources (kernel image and host tests) and in-kernel cases.
list(APPEND kernel_lib_sources
	${CMAKE_CURRENT_LIST_DIR}/nlattr.cpp
	${CMAKE_CURRENT_LIST_DIR}/nlattr_put.cpp
	${CMAKE_CURRENT_LIST_DIR}/parser.cpp
	${CMAKE_CURRENT_LIST_DIR}/glob.cpp
	${CMAKE_CURRENT_LIST_DIR}/mac_pton.cpp
	${CMAKE_CURRENT_LIST_DIR}/textsearch.cpp
	${CMAKE_CURRENT_LIST_DIR}/average.cpp
	${CMAKE_CURRENT_LIST_DIR}/atomic64.cpp
	${CMAKE_CURRENT_LIST_DIR}/dynamic_queue_limits.cpp
	${CMAKE_CURRENT_LIST_DIR}/flex_proportions.cpp)
list(APPEND kernel_lib_test_sources
	${CMAKE_CURRENT_LIST_DIR}/nlattr_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/parser_test.cpp)

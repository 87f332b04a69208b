# Library: text. Portable sources (kernel image and host tests) and in-kernel cases.
list(APPEND kernel_lib_sources
	${CMAKE_CURRENT_LIST_DIR}/parser.cpp
	${CMAKE_CURRENT_LIST_DIR}/glob.cpp
	${CMAKE_CURRENT_LIST_DIR}/mac_pton.cpp)
list(APPEND kernel_lib_test_sources
	${CMAKE_CURRENT_LIST_DIR}/parser_test.cpp)

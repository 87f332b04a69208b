# Library: bits. Portable sources (kernel image and host tests) and in-kernel cases.
list(APPEND kernel_lib_sources
	${CMAKE_CURRENT_LIST_DIR}/bitmap.cpp
	${CMAKE_CURRENT_LIST_DIR}/bitmap_remap.cpp
	${CMAKE_CURRENT_LIST_DIR}/bitmap_text.cpp
	${CMAKE_CURRENT_LIST_DIR}/bitrev.cpp
	${CMAKE_CURRENT_LIST_DIR}/find_bit.cpp
	${CMAKE_CURRENT_LIST_DIR}/hweight.cpp
	${CMAKE_CURRENT_LIST_DIR}/atomic64.cpp)
list(APPEND kernel_lib_test_sources
	${CMAKE_CURRENT_LIST_DIR}/bitmap_text_test.cpp)

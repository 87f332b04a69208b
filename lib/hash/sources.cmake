# Library: hash. Portable sources (kernel image and host tests) and in-kernel cases.
list(APPEND kernel_lib_sources
	${CMAKE_CURRENT_LIST_DIR}/fast_hash.cpp
	${CMAKE_CURRENT_LIST_DIR}/half_md4.cpp
	${CMAKE_CURRENT_LIST_DIR}/lookup3.cpp
	${CMAKE_CURRENT_LIST_DIR}/reciprocal_div.cpp
	${CMAKE_CURRENT_LIST_DIR}/rhashtable.cpp)
list(APPEND kernel_lib_test_sources
	${CMAKE_CURRENT_LIST_DIR}/hash_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/rhashtable_bench.cpp)

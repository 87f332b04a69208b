# Library: digest. Portable sources (kernel image and host tests) and in-kernel cases.
list(APPEND kernel_lib_sources
	${CMAKE_CURRENT_LIST_DIR}/crc32.cpp
	${CMAKE_CURRENT_LIST_DIR}/md5.cpp
	${CMAKE_CURRENT_LIST_DIR}/sha1.cpp)
list(APPEND kernel_lib_test_sources
	${CMAKE_CURRENT_LIST_DIR}/crc32_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/cryptohash_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/checksum_bench.cpp)

# Library: bits. Portable sources (kernel image and host tests) and in-kernel cases.
list(APPEND kernel_lib_sources
	${CMAKE_CURRENT_LIST_DIR}/bitmap.cpp
	${CMAKE_CURRENT_LIST_DIR}/bitmap_remap.cpp
	${CMAKE_CURRENT_LIST_DIR}/bitmap_text.cpp
	${CMAKE_CURRENT_LIST_DIR}/bitrev.cpp
	${CMAKE_CURRENT_LIST_DIR}/crc32.cpp
	${CMAKE_CURRENT_LIST_DIR}/find_bit.cpp
	${CMAKE_CURRENT_LIST_DIR}/hweight.cpp
	${CMAKE_CURRENT_LIST_DIR}/kfifo.cpp
	${CMAKE_CURRENT_LIST_DIR}/md5.cpp
	${CMAKE_CURRENT_LIST_DIR}/prandom.cpp
	${CMAKE_CURRENT_LIST_DIR}/prandom_reseed_none.cpp
	${CMAKE_CURRENT_LIST_DIR}/sha1.cpp
	${CMAKE_CURRENT_LIST_DIR}/uuid.cpp
)
list(APPEND kernel_lib_test_sources
	${CMAKE_CURRENT_LIST_DIR}/bitmap_text_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/crc32_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/cryptohash_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/kfifo_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/checksum_bench.cpp
)

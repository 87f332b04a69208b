# filemap: the page cache (lookup, insertion, removal, page locks), the LRU lists and page
# release, buffered file I/O and file-mapping faults, truncation and invalidation, and the
# I/O vector iterator.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/lru.cpp
	${CMAKE_CURRENT_LIST_DIR}/lru_isolate.cpp
	${CMAKE_CURRENT_LIST_DIR}/page_release.cpp
	${CMAKE_CURRENT_LIST_DIR}/page_lock.cpp
	${CMAKE_CURRENT_LIST_DIR}/filemap.cpp
	${CMAKE_CURRENT_LIST_DIR}/filemap_read.cpp
	${CMAKE_CURRENT_LIST_DIR}/filemap_write.cpp
	${CMAKE_CURRENT_LIST_DIR}/filemap_fault.cpp
	${CMAKE_CURRENT_LIST_DIR}/filemap_wait.cpp
	${CMAKE_CURRENT_LIST_DIR}/mapping_areas.cpp
	${CMAKE_CURRENT_LIST_DIR}/truncate.cpp
	${CMAKE_CURRENT_LIST_DIR}/iov_iter.cpp
)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/filemap_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/truncate_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/file_pages_program_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/filemap_bench.cpp
)

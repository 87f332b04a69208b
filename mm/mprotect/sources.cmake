# Changing and asking about existing mappings: mprotect, mremap, msync, mincore and
# remap_file_pages.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/mprotect.cpp
	${CMAKE_CURRENT_LIST_DIR}/change_protection.cpp
	${CMAKE_CURRENT_LIST_DIR}/mremap.cpp
	${CMAKE_CURRENT_LIST_DIR}/page_tables_move.cpp
	${CMAKE_CURRENT_LIST_DIR}/msync.cpp
	${CMAKE_CURRENT_LIST_DIR}/mincore.cpp
	${CMAKE_CURRENT_LIST_DIR}/remap_file_pages.cpp
)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/mprotect_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/mremap_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/residency_test.cpp
)

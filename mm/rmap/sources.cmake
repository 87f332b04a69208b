# Reverse mapping (anon_vma families, recording and walking the mappings of a page) and the
# walkers of user pages (pinning, remote access, page dumps).
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/anon_chain_tree.cpp
	${CMAKE_CURRENT_LIST_DIR}/anon_vma.cpp
	${CMAKE_CURRENT_LIST_DIR}/gup.cpp
	${CMAKE_CURRENT_LIST_DIR}/page_dump.cpp
	${CMAKE_CURRENT_LIST_DIR}/page_mapping.cpp
	${CMAKE_CURRENT_LIST_DIR}/remote_access.cpp
	${CMAKE_CURRENT_LIST_DIR}/rmap_walk.cpp
)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/rmap_test.cpp
)

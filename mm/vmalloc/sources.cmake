# vmalloc: the vmalloc range, its areas and mappings.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/vmap_area.cpp
	${CMAKE_CURRENT_LIST_DIR}/kernel_range.cpp
	${CMAKE_CURRENT_LIST_DIR}/map_ram.cpp
	${CMAKE_CURRENT_LIST_DIR}/vmalloc.cpp
)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/vmalloc_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/remap_user_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/vmalloc_bench.cpp
)

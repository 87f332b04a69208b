# slab: object caches, the kmalloc size classes and their start-up.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/cache_alloc.cpp
	${CMAKE_CURRENT_LIST_DIR}/cache_arrays.cpp
	${CMAKE_CURRENT_LIST_DIR}/cache_layout.cpp
	${CMAKE_CURRENT_LIST_DIR}/cache_reap.cpp
	${CMAKE_CURRENT_LIST_DIR}/kmalloc.cpp
	${CMAKE_CURRENT_LIST_DIR}/slab_bootstrap.cpp
	${CMAKE_CURRENT_LIST_DIR}/slab_common.cpp
	${CMAKE_CURRENT_LIST_DIR}/slab_lists.cpp
	${CMAKE_CURRENT_LIST_DIR}/slab_pages.cpp
	${CMAKE_CURRENT_LIST_DIR}/slabinfo.cpp
)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/cache_layout_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/cache_reap_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/cache_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/kmalloc_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/kmalloc_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/slabinfo_test.cpp
)

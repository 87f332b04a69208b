# The buddy page allocator: the memory map and node, buddy lists, per-CPU lists, checks,
# allocation and freeing; memory pools, /proc/vmstat and the small memory utilities.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/page_map.cpp
	${CMAKE_CURRENT_LIST_DIR}/buddy.cpp
	${CMAKE_CURRENT_LIST_DIR}/page_checks.cpp
	${CMAKE_CURRENT_LIST_DIR}/pcp.cpp
	${CMAKE_CURRENT_LIST_DIR}/alloc.cpp
	${CMAKE_CURRENT_LIST_DIR}/free.cpp
	${CMAKE_CURRENT_LIST_DIR}/mempool.cpp
	${CMAKE_CURRENT_LIST_DIR}/vmstat.cpp
	${CMAKE_CURRENT_LIST_DIR}/util.cpp
	${CMAKE_CURRENT_LIST_DIR}/kernel_probe.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/page_alloc_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/mempool_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/util_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/page_alloc_bench.cpp)

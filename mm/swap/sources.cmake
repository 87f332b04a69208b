# Swap: areas and their slots, the swap cache and the page I/O to slots.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/swap_area.cpp
	${CMAKE_CURRENT_LIST_DIR}/swap_header.cpp
	${CMAKE_CURRENT_LIST_DIR}/swap_map.cpp
	${CMAKE_CURRENT_LIST_DIR}/swap_slots.cpp
	${CMAKE_CURRENT_LIST_DIR}/swap_cluster.cpp
	${CMAKE_CURRENT_LIST_DIR}/swap_cache.cpp
	${CMAKE_CURRENT_LIST_DIR}/swap_readahead.cpp
	${CMAKE_CURRENT_LIST_DIR}/swap_io.cpp
	${CMAKE_CURRENT_LIST_DIR}/swapon.cpp
	${CMAKE_CURRENT_LIST_DIR}/swapoff.cpp
	${CMAKE_CURRENT_LIST_DIR}/swap_unuse_mm.cpp
	${CMAKE_CURRENT_LIST_DIR}/swaps_proc.cpp
)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/swap_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/swap_test_device.cpp
	${CMAKE_CURRENT_LIST_DIR}/swap_bench.cpp
)

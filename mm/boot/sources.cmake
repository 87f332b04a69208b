# Boot memory: memblock, the boot bitmap allocator and its hand-over, zones and the memory
# map, the boot hash tables, the zone limits and reports, memory-management start-up.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/memblock.cpp
	${CMAKE_CURRENT_LIST_DIR}/memblock_alloc.cpp
	${CMAKE_CURRENT_LIST_DIR}/bootmem.cpp
	${CMAKE_CURRENT_LIST_DIR}/crashlog.cpp
	${CMAKE_CURRENT_LIST_DIR}/zone_init.cpp
	${CMAKE_CURRENT_LIST_DIR}/zone_limits.cpp
	${CMAKE_CURRENT_LIST_DIR}/boot_hash.cpp
	${CMAKE_CURRENT_LIST_DIR}/mem_report.cpp
	${CMAKE_CURRENT_LIST_DIR}/mm_init.cpp
)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/memblock_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/bootmem_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/zone_init_test.cpp
)

# Flash (MTD) devices: the registry and its guarded entry points, and the bus accessors of
# memory-mapped flash banks.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/mtd_core.cpp
	${CMAKE_CURRENT_LIST_DIR}/mtd_ops.cpp
	${CMAKE_CURRENT_LIST_DIR}/mtd_sysfs.cpp
	${CMAKE_CURRENT_LIST_DIR}/mtd_kmalloc.cpp
	${CMAKE_CURRENT_LIST_DIR}/maps/map_bank.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/mtd_test.cpp)

# Flash (MTD) devices: the registry and its guarded entry points, partitions and their
# parsers, and the bus accessors of memory-mapped flash banks.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/mtd_core.cpp
	${CMAKE_CURRENT_LIST_DIR}/mtd_bdi.cpp
	${CMAKE_CURRENT_LIST_DIR}/mtd_ops.cpp
	${CMAKE_CURRENT_LIST_DIR}/mtd_sysfs.cpp
	${CMAKE_CURRENT_LIST_DIR}/mtd_kmalloc.cpp
	${CMAKE_CURRENT_LIST_DIR}/parts/mtd_part.cpp
	${CMAKE_CURRENT_LIST_DIR}/parts/mtd_part_ops.cpp
	${CMAKE_CURRENT_LIST_DIR}/parts/mtd_part_parsers.cpp
	${CMAKE_CURRENT_LIST_DIR}/mtdchar/mtdchar.cpp
	${CMAKE_CURRENT_LIST_DIR}/mtdchar/mtdchar_erase.cpp
	${CMAKE_CURRENT_LIST_DIR}/mtdchar/mtdchar_ioctl.cpp
	${CMAKE_CURRENT_LIST_DIR}/mtdsuper.cpp
	${CMAKE_CURRENT_LIST_DIR}/concat/mtdconcat.cpp
	${CMAKE_CURRENT_LIST_DIR}/concat/mtdconcat_ops.cpp
	${CMAKE_CURRENT_LIST_DIR}/parts/mtdsplit_squashfs.cpp
	${CMAKE_CURRENT_LIST_DIR}/blktrans/mtd_blkdevs.cpp
	${CMAKE_CURRENT_LIST_DIR}/blktrans/mtd_blkdevs_disk.cpp
	${CMAKE_CURRENT_LIST_DIR}/blktrans/mtd_blkdevs_request.cpp
	${CMAKE_CURRENT_LIST_DIR}/blktrans/mtdblock.cpp
	${CMAKE_CURRENT_LIST_DIR}/blktrans/mtdblock_cache.cpp
	# The chip drivers: after the core and the block devices, before the board's map
	# probes with them (one init level, link order).
	${CMAKE_CURRENT_LIST_DIR}/chips/chip_registry.cpp
	${CMAKE_CURRENT_LIST_DIR}/chips/cfi_util.cpp
	${CMAKE_CURRENT_LIST_DIR}/chips/cfi_power.cpp
	${CMAKE_CURRENT_LIST_DIR}/chips/gen_probe.cpp
	${CMAKE_CURRENT_LIST_DIR}/chips/cfi_probe.cpp
	${CMAKE_CURRENT_LIST_DIR}/chips/cfi_cmdset_0001.cpp
	${CMAKE_CURRENT_LIST_DIR}/chips/cfi_cmdset_0001_chip.cpp
	${CMAKE_CURRENT_LIST_DIR}/chips/cfi_cmdset_0001_ops.cpp
	${CMAKE_CURRENT_LIST_DIR}/chips/cfi_cmdset_0002.cpp
	${CMAKE_CURRENT_LIST_DIR}/chips/cfi_cmdset_0002_ops.cpp
	${CMAKE_CURRENT_LIST_DIR}/chips/cfi_cmdset_0002_otp.cpp
	${CMAKE_CURRENT_LIST_DIR}/maps/map_bank.cpp
	${CMAKE_CURRENT_LIST_DIR}/maps/nor_map_layout.cpp
	${CMAKE_CURRENT_LIST_DIR}/maps/nor_map.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/mtd_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/chips/cfi_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/chips/gen_probe_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/mtd_test_flash.cpp
	${CMAKE_CURRENT_LIST_DIR}/parts/mtd_part_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/maps/nor_map_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/blktrans/mtdblock_cache_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/blktrans/mtd_blkdevs_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/mtdsuper_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/concat/mtdconcat_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/blktrans/mtdblock_bench.cpp)

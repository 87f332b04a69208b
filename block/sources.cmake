# The block layer: bios, request queues, the I/O schedulers, disks and partitions.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/blk_settings.cpp
	${CMAKE_CURRENT_LIST_DIR}/bio.cpp
	${CMAKE_CURRENT_LIST_DIR}/bio_ops.cpp
	${CMAKE_CURRENT_LIST_DIR}/blk_core.cpp
	${CMAKE_CURRENT_LIST_DIR}/blk_core_request.cpp
	${CMAKE_CURRENT_LIST_DIR}/blk_core_submit.cpp
	${CMAKE_CURRENT_LIST_DIR}/blk_core_plug.cpp
	${CMAKE_CURRENT_LIST_DIR}/blk_core_complete.cpp
	${CMAKE_CURRENT_LIST_DIR}/blk_core_clone.cpp
	${CMAKE_CURRENT_LIST_DIR}/blk_flush.cpp
	${CMAKE_CURRENT_LIST_DIR}/blk_account.cpp
	${CMAKE_CURRENT_LIST_DIR}/blk_ioc.cpp
	${CMAKE_CURRENT_LIST_DIR}/blk_merge.cpp
	${CMAKE_CURRENT_LIST_DIR}/elevator.cpp
	${CMAKE_CURRENT_LIST_DIR}/elevator_dispatch.cpp
	# noop registers before deadline (link order within the "device" level).
	${CMAKE_CURRENT_LIST_DIR}/noop_iosched.cpp
	${CMAKE_CURRENT_LIST_DIR}/deadline_iosched.cpp)
# Disks, partitions, their sysfs and /proc files and the block ioctls.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/genhd.cpp
	${CMAKE_CURRENT_LIST_DIR}/genhd_devt.cpp
	${CMAKE_CURRENT_LIST_DIR}/genhd_majors.cpp
	${CMAKE_CURRENT_LIST_DIR}/genhd_proc.cpp
	${CMAKE_CURRENT_LIST_DIR}/genhd_sysfs.cpp
	${CMAKE_CURRENT_LIST_DIR}/disk_part_table.cpp
	${CMAKE_CURRENT_LIST_DIR}/partition.cpp
	${CMAKE_CURRENT_LIST_DIR}/partuuid_none.cpp
	${CMAKE_CURRENT_LIST_DIR}/partition_rescan.cpp
	${CMAKE_CURRENT_LIST_DIR}/partitions/partition_scan.cpp
	${CMAKE_CURRENT_LIST_DIR}/blk_sysfs.cpp
	${CMAKE_CURRENT_LIST_DIR}/ioctl.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/bio_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/blk_core_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/blk_merge_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/deadline_iosched_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/genhd_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/partition_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/blk_sysfs_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/ioctl_test.cpp)

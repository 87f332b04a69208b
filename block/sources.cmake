# The block layer: bios, request queues, the I/O schedulers, disks and partitions.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/queue/blk_settings.cpp
	${CMAKE_CURRENT_LIST_DIR}/bio/bio.cpp
	${CMAKE_CURRENT_LIST_DIR}/bio/bio_ops.cpp
	${CMAKE_CURRENT_LIST_DIR}/bio/bio_map.cpp
	${CMAKE_CURRENT_LIST_DIR}/core/blk_core.cpp
	${CMAKE_CURRENT_LIST_DIR}/core/blk_core_request.cpp
	${CMAKE_CURRENT_LIST_DIR}/core/blk_core_submit.cpp
	${CMAKE_CURRENT_LIST_DIR}/core/blk_core_plug.cpp
	${CMAKE_CURRENT_LIST_DIR}/core/blk_core_complete.cpp
	${CMAKE_CURRENT_LIST_DIR}/core/blk_core_clone.cpp
	${CMAKE_CURRENT_LIST_DIR}/core/blk_exec.cpp
	${CMAKE_CURRENT_LIST_DIR}/core/blk_flush.cpp
	${CMAKE_CURRENT_LIST_DIR}/core/blk_account.cpp
	${CMAKE_CURRENT_LIST_DIR}/core/blk_ioc.cpp
	${CMAKE_CURRENT_LIST_DIR}/core/blk_iopoll.cpp
	${CMAKE_CURRENT_LIST_DIR}/core/blk_lib.cpp
	${CMAKE_CURRENT_LIST_DIR}/core/blk_map.cpp
	${CMAKE_CURRENT_LIST_DIR}/core/blk_softirq.cpp
	${CMAKE_CURRENT_LIST_DIR}/core/blk_timeout.cpp
	${CMAKE_CURRENT_LIST_DIR}/core/ioprio.cpp
	${CMAKE_CURRENT_LIST_DIR}/queue/blk_merge.cpp
	${CMAKE_CURRENT_LIST_DIR}/elevator/elevator.cpp
	${CMAKE_CURRENT_LIST_DIR}/elevator/elevator_dispatch.cpp
	# noop registers before deadline (link order within the "device" level).
	${CMAKE_CURRENT_LIST_DIR}/elevator/noop_iosched.cpp
	${CMAKE_CURRENT_LIST_DIR}/elevator/deadline_iosched.cpp)
# Disks, partitions, their sysfs and /proc files and the block ioctls.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/genhd/disk_events.cpp
	${CMAKE_CURRENT_LIST_DIR}/genhd/genhd.cpp
	${CMAKE_CURRENT_LIST_DIR}/genhd/genhd_devt.cpp
	${CMAKE_CURRENT_LIST_DIR}/genhd/genhd_majors.cpp
	${CMAKE_CURRENT_LIST_DIR}/genhd/genhd_proc.cpp
	${CMAKE_CURRENT_LIST_DIR}/genhd/genhd_sysfs.cpp
	${CMAKE_CURRENT_LIST_DIR}/partitions/disk_part_table.cpp
	${CMAKE_CURRENT_LIST_DIR}/partitions/gpt.cpp
	${CMAKE_CURRENT_LIST_DIR}/partitions/mbr.cpp
	${CMAKE_CURRENT_LIST_DIR}/partitions/partition.cpp
	${CMAKE_CURRENT_LIST_DIR}/partitions/partition_rescan.cpp
	${CMAKE_CURRENT_LIST_DIR}/partitions/partition_scan.cpp
	${CMAKE_CURRENT_LIST_DIR}/partitions/partuuid.cpp
	${CMAKE_CURRENT_LIST_DIR}/queue/blk_sysfs.cpp
	${CMAKE_CURRENT_LIST_DIR}/ioctl.cpp
	${CMAKE_CURRENT_LIST_DIR}/scsi/cmd_filter.cpp
	${CMAKE_CURRENT_LIST_DIR}/scsi/scsi_ioctl.cpp
	${CMAKE_CURRENT_LIST_DIR}/scsi/sg_io.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/bio/bio_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/core/blk_core_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/core/blk_flush_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/core/blk_ioc_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/core/blk_iopoll_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/core/blk_timeout_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/core/blk_lib_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/core/blk_lib_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/core/blk_map_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/queue/blk_merge_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/elevator/deadline_iosched_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/genhd/disk_events_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/genhd/genhd_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/partitions/partition_scan_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/partitions/partition_tables_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/partitions/partition_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/queue/blk_sysfs_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/ioctl_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/scsi/sg_io_bench.cpp)
# Request tags and the multi-queue layer.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/core/blk_tag.cpp
	${CMAKE_CURRENT_LIST_DIR}/mq/mq_cpumap.cpp
	${CMAKE_CURRENT_LIST_DIR}/mq/mq_dispatch.cpp
	${CMAKE_CURRENT_LIST_DIR}/mq/mq_queue.cpp
	${CMAKE_CURRENT_LIST_DIR}/mq/mq_request.cpp
	${CMAKE_CURRENT_LIST_DIR}/mq/mq_sysfs.cpp
	${CMAKE_CURRENT_LIST_DIR}/mq/mq_tag.cpp
	${CMAKE_CURRENT_LIST_DIR}/mq/mq_tagset.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/core/blk_tag_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/mq/mq_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/mq/mq_test.cpp)

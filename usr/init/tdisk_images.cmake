# The disk images the RAM test disk of the test images can start with ("tdisk=image=NAME"):
# a squashfs root whose /sbin/init says that it runs, as partition 2 of an MBR disk
# (signature 0x2a) and of a GPT disk (tools/partition-image), for the boots that name
# their root by partition UUID.
add_executable(usr_partuuid_init ${usr_dir}/tests/fs/partuuid_init.cpp)
set_target_properties(usr_partuuid_init PROPERTIES OUTPUT_NAME partuuid_init.elf
	LINK_DEPENDS ${usr_dir}/program.ld)
target_link_libraries(usr_partuuid_init PRIVATE usr_runtime)

set(partuuid_list ${CMAKE_CURRENT_BINARY_DIR}/tdisk/partuuid-root.list)
set(partuuid_root ${CMAKE_CURRENT_BINARY_DIR}/tdisk/partuuid-root.squashfs)
file(GENERATE OUTPUT ${partuuid_list} CONTENT
	"dir sbin 0755 0 0\nfile sbin/init ${CMAKE_CURRENT_BINARY_DIR}/partuuid_init.elf 0755 0 0\ndir dev 0755 0 0\nnod dev/console 0600 0 0 c 5 1\n")
add_custom_command(OUTPUT ${partuuid_root}
	COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/rootfs-image
		--output ${partuuid_root} --mksquashfs ${MKSQUASHFS} ${partuuid_list}
	DEPENDS ${PROJECT_SOURCE_DIR}/tools/rootfs-image ${partuuid_list} usr_partuuid_init
	COMMENT "Writing the partitioned test disk's root file system")

set(tdisk_images_source ${CMAKE_CURRENT_BINARY_DIR}/tdisk_images.S)
set(tdisk_images_text "/* Generated: the test disk's images. */\n")
set(tdisk_image_files)
foreach(layout mbr gpt)
	set(image ${CMAKE_CURRENT_BINARY_DIR}/tdisk/tdisk-${layout}.img)
	add_custom_command(OUTPUT ${image}
		COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/partition-image
			--layout ${layout} --fs ${partuuid_root} --output ${image}
		DEPENDS ${PROJECT_SOURCE_DIR}/tools/partition-image ${partuuid_root}
		COMMENT "Writing the test disk image tdisk-${layout}.img")
	string(APPEND tdisk_images_text "\t.section .rodata.tdisk_images, \"a\"\n\t.balign 4\n"
		"\t.globl tdisk_image_${layout}\ntdisk_image_${layout}:\n"
		"\t.incbin \"${image}\"\n"
		"\t.globl tdisk_image_${layout}_end\ntdisk_image_${layout}_end:\n")
	list(APPEND tdisk_image_files ${image})
endforeach()
add_custom_target(tdisk_images DEPENDS ${tdisk_image_files})
add_dependencies(kernel_test_objects tdisk_images)
file(GENERATE OUTPUT ${tdisk_images_source} CONTENT "${tdisk_images_text}")
target_sources(kernel_test_objects PRIVATE ${tdisk_images_source})
set_source_files_properties(${tdisk_images_source} TARGET_DIRECTORY kernel_test_objects
	PROPERTIES GENERATED ON OBJECT_DEPENDS "${tdisk_image_files}")

# vemlo-debian-blockdev.elf: Debian's busybox on a test disk with discard limits, and the
# seven-partition MBR fixture its script writes onto the disk.
set(mbr7_fixture ${CMAKE_CURRENT_BINARY_DIR}/tdisk/mbr7.img)
add_custom_command(OUTPUT ${mbr7_fixture}
	COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/partition-image
		--layout mbr7 --output ${mbr7_fixture}
	DEPENDS ${PROJECT_SOURCE_DIR}/tools/partition-image
	COMMENT "Writing the partition-table fixture mbr7.img")
if(EXISTS ${debian_root}/.fetched)
	string(CONCAT blockdev_text "dir bin 0755 0 0\n"
		"file bin/busybox ${debian_root}/bin/busybox 0755 0 0\n"
		"dir fixtures 0755 0 0\nfile fixtures/mbr7.img ${mbr7_fixture} 0644 0 0\n"
		"file init ${usr_dir}/init/debian/blockdev-init 0755 0 0\n")
	image_payload(vemlo-debian-blockdev "${blockdev_text}"
		${usr_dir}/init/debian/blockdev-init ${debian_root}/bin/busybox ${mbr7_fixture})
endif()

# vemlo-debian-scsi.elf: the procps image's programs and libraries with sg3-utils's sg_inq,
# sg_readcap and sg_raw, eject, ionice and setpriv beside them, and its own script.
if(EXISTS ${debian_root}/.procps-files AND EXISTS ${debian_root}/.scsi-files)
	procps_image_with(scsi ${debian_root}/.scsi-files)
	string(APPEND scsi_text "file bin/busybox ${debian_root}/bin/busybox 0755 0 0\n"
		"file init ${usr_dir}/init/debian/scsi-init 0755 0 0\n")
	image_payload(vemlo-debian-scsi "${scsi_text}" ${scsi_files_hosts}
		${usr_dir}/init/debian/scsi-init ${debian_root}/bin/busybox)
endif()

# vemlo-debian-mq.elf: Debian's busybox on the multi-queue test disks.
if(EXISTS ${debian_root}/.fetched)
	string(CONCAT mq_text "dir bin 0755 0 0\n"
		"file bin/busybox ${debian_root}/bin/busybox 0755 0 0\n"
		"file init ${usr_dir}/init/debian/mq-init 0755 0 0\n")
	image_payload(vemlo-debian-mq "${mq_text}" ${usr_dir}/init/debian/mq-init
		${debian_root}/bin/busybox)
endif()

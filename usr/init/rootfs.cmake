# The default flash image, vemlo-flash.bin, which ./vemlo run boots: the boot loader's
# blocks, "uboot_env", vemlo-flash.elf as a legacy image, and the root file system as a
# squashfs image behind it (tools/flash-image lays them out and leaves "rootfs_data" an
# empty jffs2, which the first mount takes as it is). vemlo-flash.elf has no program in its initial file system, so the
# kernel mounts the root from the flash and starts /sbin/init from it.
#
# The root holds klibc's tools in /bin and its library in /lib, with rootfs-init as
# /sbin/init starting klibc's shell on the console's line through /sbin/console-shell (the
# exact board) and the shell's terminal description in /usr/share/terminfo; only programs
# without floating point, as the exact board has no FPU (Debian's hard-float programs are in
# the router image, router.cmake); the test init as /sbin/test-init with
# the project's test programs in /tests and /tests/helpers; the device nodes the shell and
# the flash need; the mount points of the writable root, /overlay for the jffs2 file system
# and /rom for the flash root under it; and the fixtures of the root file-system tests in
# /tests/fixtures.
# vemlo-root.manifest lists what the image holds, for the tests to compare with the board.
find_program(MKIMAGE mkimage REQUIRED)
find_program(MKSQUASHFS mksquashfs REQUIRED)

# The tree listing that the root file-system tests compare with the image: a helper of the
# flash root only, so the test images do not carry it.
add_executable(usr_tree_listing ${usr_dir}/tests/fs/tree_listing.cpp)
set_target_properties(usr_tree_listing PROPERTIES OUTPUT_NAME tree_listing.elf
	LINK_DEPENDS ${usr_dir}/program.ld)
target_link_libraries(usr_tree_listing PRIVATE usr_runtime)

# The test init's files (initramfs.cmake) give /sbin/test-init and the test programs.
string(CONCAT root_text "${test_payload_text}"
	"file tests/helpers/tree_listing ${CMAKE_CURRENT_BINARY_DIR}/tree_listing.elf 0755 0 0\n"
	"dir bin 0755 0 0\ndir dev 0755 0 0\ndir etc 0755 0 0\ndir lib 0755 0 0\n"
	"dir overlay 0755 0 0\ndir proc 0555 0 0\ndir rom 0755 0 0\ndir root 0700 0 0\n"
	"dir sys 0555 0 0\n"
	"dir tmp 1777 0 0\ndir usr 0755 0 0\ndir usr/bin 0755 0 0\n"
	"nod dev/console 0600 0 0 c 5 1\nnod dev/tty 0666 0 0 c 5 0\n"
	"nod dev/null 0666 0 0 c 1 3\nnod dev/zero 0666 0 0 c 1 5\n"
	"${console_text}"
	"file sbin/init ${usr_dir}/init/rootfs-init 0755 0 0\n")
set(root_files ${usr_dir}/init/rootfs-init ${test_payload_files} usr_test_init
	${CMAKE_CURRENT_BINARY_DIR}/tree_listing.elf usr_tree_listing ${console_files})
# The flash partitions: mtd0 "vemlo", mtd1 "rootfs", mtd2 "rootfs_data", mtd3 "uboot_env".
foreach(index 0 1 2 3)
	math(EXPR minor "2 * ${index}")
	string(APPEND root_text "nod dev/mtdblock${index} 0600 0 0 b 31 ${index}\n"
		"nod dev/mtd${index} 0600 0 0 c 90 ${minor}\n")
endforeach()

if(EXISTS ${debian_root}/.fetched)
	string(APPEND root_text "${klibc_text}")
	list(APPEND root_files ${klibc_tools} ${klibc_library})
endif()

set(root_list ${CMAKE_CURRENT_BINARY_DIR}/rootfs/vemlo-root.list)
set(root_image ${CMAKE_BINARY_DIR}/vemlo-root.squashfs)
set(root_manifest ${CMAKE_BINARY_DIR}/vemlo-root.manifest)
set(flash_image ${CMAKE_BINARY_DIR}/vemlo-flash.bin)
file(GENERATE OUTPUT ${root_list} CONTENT "${root_text}")
add_custom_command(OUTPUT ${root_image} ${root_manifest}
	COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/rootfs-image
		--output ${root_image} --manifest ${root_manifest} --fixtures tests/fixtures
		--mksquashfs ${MKSQUASHFS} ${root_list}
	DEPENDS ${PROJECT_SOURCE_DIR}/tools/rootfs-image ${root_list} ${root_files}
	COMMENT "Writing the root file system image vemlo-root.squashfs")
add_custom_command(OUTPUT ${flash_image}
	COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/flash-image --quiet
		--output ${flash_image} --kernel $<TARGET_FILE:vemlo-flash>
		--squashfs ${root_image} --mkimage ${MKIMAGE} --mksquashfs ${MKSQUASHFS} --say-room
	DEPENDS ${PROJECT_SOURCE_DIR}/tools/flash-image ${root_image} vemlo-flash
	COMMENT "Writing the flash image vemlo-flash.bin")
add_custom_target(vemlo-flash-image ALL DEPENDS ${flash_image})

include(${usr_dir}/init/router.cmake)

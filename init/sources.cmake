# The start routine and the version banner.
list(APPEND kernel_sources ${CMAKE_CURRENT_LIST_DIR}/main.cpp ${CMAKE_CURRENT_LIST_DIR}/first_threads.cpp ${CMAKE_CURRENT_LIST_DIR}/version.cpp
	${CMAKE_CURRENT_LIST_DIR}/initcall.cpp ${CMAKE_CURRENT_LIST_DIR}/calibrate.cpp ${CMAKE_CURRENT_LIST_DIR}/first_program.cpp
	${CMAKE_CURRENT_LIST_DIR}/do_mounts_rootfs.cpp ${CMAKE_CURRENT_LIST_DIR}/do_mounts.cpp
	${CMAKE_CURRENT_LIST_DIR}/do_mounts_devname.cpp)
list(APPEND kernel_test_sources ${CMAKE_CURRENT_LIST_DIR}/do_mounts_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/initcall_test.cpp ${CMAKE_CURRENT_LIST_DIR}/initramfs_test.cpp ${CMAKE_CURRENT_LIST_DIR}/initramfs_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/main_test.cpp ${CMAKE_CURRENT_LIST_DIR}/first_program_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/default_modules_test.cpp)

cmake_host_system_information(RESULT build_host QUERY HOSTNAME)
set(build_user $ENV{USER})
if(NOT build_user)
	set(build_user "builder")
endif()
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/version.cpp PROPERTIES COMPILE_DEFINITIONS
	"VEMLO_BUILD_USER=\"${build_user}\";VEMLO_BUILD_HOST=\"${build_host}\"")

# The built-in initial file system: its unpacker, and the default entries every image
# carries as a newc archive in the section the link script places between
# __initramfs_start and __initramfs_end (a test image appends its payload after it).
list(APPEND kernel_sources ${CMAKE_CURRENT_LIST_DIR}/initramfs_cpio.cpp
	${CMAKE_CURRENT_LIST_DIR}/initramfs_files.cpp ${CMAKE_CURRENT_LIST_DIR}/initramfs_populate.cpp
	${CMAKE_CURRENT_LIST_DIR}/default_modules.cpp)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(initramfs_archive_tool ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/initramfs-archive)
set(initramfs_default_archive ${CMAKE_BINARY_DIR}/initramfs/default.cpio)
add_custom_command(OUTPUT ${initramfs_default_archive}
	COMMAND ${initramfs_archive_tool} --output ${initramfs_default_archive}
		${CMAKE_CURRENT_LIST_DIR}/initramfs_default.list
	DEPENDS ${PROJECT_SOURCE_DIR}/tools/initramfs-archive
		${CMAKE_CURRENT_LIST_DIR}/initramfs_default.list
	COMMENT "Writing the default initial file system")
set(initramfs_default_source ${CMAKE_BINARY_DIR}/initramfs/default.S)
file(GENERATE OUTPUT ${initramfs_default_source} CONTENT
	"\t.section .init.ramfs, \"a\"\n\t.incbin \"${initramfs_default_archive}\"\n")
set_source_files_properties(${initramfs_default_source} PROPERTIES GENERATED ON
	OBJECT_DEPENDS ${initramfs_default_archive})
list(APPEND kernel_sources ${initramfs_default_archive} ${initramfs_default_source})

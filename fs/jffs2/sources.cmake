# Jffs2: the writable log-structured flash file system on an MTD device.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/compr/compr.cpp
	${CMAKE_CURRENT_LIST_DIR}/compr/compr_lzma.cpp
	${CMAKE_CURRENT_LIST_DIR}/compr/compr_rtime.cpp
	${CMAKE_CURRENT_LIST_DIR}/node_format.cpp
	${CMAKE_CURRENT_LIST_DIR}/nodelist/nodelist_caches.cpp
	${CMAKE_CURRENT_LIST_DIR}/nodelist/nodelist_inocache.cpp
	${CMAKE_CURRENT_LIST_DIR}/nodelist/nodelist_refs.cpp)
# The engine under the inode layer: space reservation and accounting, the mount scan and
# build, erasing, flash input and output; the node lists and summaries obsolete and write
# nodes through it.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/scan/build.cpp
	${CMAKE_CURRENT_LIST_DIR}/erase.cpp
	${CMAKE_CURRENT_LIST_DIR}/gc/gc.cpp
	${CMAKE_CURRENT_LIST_DIR}/gc/gc_collect.cpp
	${CMAKE_CURRENT_LIST_DIR}/gc/gc_thread.cpp
	${CMAKE_CURRENT_LIST_DIR}/nodelist/nodelist_dirent.cpp
	${CMAKE_CURRENT_LIST_DIR}/nodelist/nodelist_fragtree.cpp
	${CMAKE_CURRENT_LIST_DIR}/nodelist/nodemgmt.cpp
	${CMAKE_CURRENT_LIST_DIR}/read.cpp
	${CMAKE_CURRENT_LIST_DIR}/nodelist/readinode.cpp
	${CMAKE_CURRENT_LIST_DIR}/vfs/dir.cpp
	${CMAKE_CURRENT_LIST_DIR}/export.cpp
	${CMAKE_CURRENT_LIST_DIR}/vfs/file.cpp
	${CMAKE_CURRENT_LIST_DIR}/vfs/inode.cpp
	${CMAKE_CURRENT_LIST_DIR}/vfs/symlink.cpp
	${CMAKE_CURRENT_LIST_DIR}/options.cpp
	${CMAKE_CURRENT_LIST_DIR}/super.cpp
	${CMAKE_CURRENT_LIST_DIR}/scan/scan.cpp
	${CMAKE_CURRENT_LIST_DIR}/scan/scan_medium.cpp
	${CMAKE_CURRENT_LIST_DIR}/scan/summary.cpp
	${CMAKE_CURRENT_LIST_DIR}/scan/summary_scan.cpp
	${CMAKE_CURRENT_LIST_DIR}/wbuf/wbuf.cpp
	${CMAKE_CURRENT_LIST_DIR}/wbuf/wbuf_nand.cpp
	${CMAKE_CURRENT_LIST_DIR}/wbuf/wbuf_recover.cpp
	${CMAKE_CURRENT_LIST_DIR}/wbuf/wbuf_setup.cpp
	${CMAKE_CURRENT_LIST_DIR}/write.cpp
	${CMAKE_CURRENT_LIST_DIR}/xattr/xattr.cpp
	${CMAKE_CURRENT_LIST_DIR}/xattr/xattr_handlers.cpp)

# The lzma compressor's decoder is the LZMA SDK's (Debian's lzma-dev, already built for
# lib/xz); its encoder is the file system's own.
list(APPEND kernel_sources ${CMAKE_CURRENT_LIST_DIR}/compr/lzma_encoder.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/compr/compr_lzma.cpp
	${CMAKE_CURRENT_LIST_DIR}/compr/compr_test.cpp PROPERTIES INCLUDE_DIRECTORIES /usr/include/lzma)

# The in-kernel tests read images made here with the host's mkfs.jffs2 (and sumtool), linked
# into the test image with copies of the files they hold.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(jffs2_host_dir ${CMAKE_BINARY_DIR}/jffs2-host-images)
set(jffs2_host_tool ${PROJECT_SOURCE_DIR}/tools/jffs2-host-image)
set(jffs2_host_files)
set(jffs2_host_asm "\t.section .rodata.jffs2_host_images, \"a\"\n")
foreach(fixture "plain" "summary|--summary" "summary_nocm|--summary|--no-cleanmarkers"
		"special|--special")
	string(REPLACE "|" ";" fixture_args ${fixture})
	list(POP_FRONT fixture_args name)
	set(image ${jffs2_host_dir}/${name}.jffs2)
	set(text ${jffs2_host_dir}/${name}.text)
	set(random ${jffs2_host_dir}/${name}.random)
	add_custom_command(OUTPUT ${image} ${text} ${random}
		COMMAND ${CMAKE_COMMAND} -E make_directory ${jffs2_host_dir}
		COMMAND ${Python3_EXECUTABLE} ${jffs2_host_tool} --output ${image}
			--text ${text} --random ${random} ${fixture_args}
		DEPENDS ${jffs2_host_tool}
		COMMENT "Making the jffs2 test image ${name}")
	list(APPEND jffs2_host_files ${image} ${text} ${random})
	foreach(part "image|${image}" "text|${text}" "random|${random}")
		string(REPLACE "|" ";" part ${part})
		list(GET part 0 kind)
		list(GET part 1 file)
		string(APPEND jffs2_host_asm "\t.balign 8\n"
			"\t.global jffs2_host_${name}_${kind}\n"
			"jffs2_host_${name}_${kind}:\n\t.incbin \"${file}\"\n"
			"\t.global jffs2_host_${name}_${kind}_end\n"
			"jffs2_host_${name}_${kind}_end:\n")
	endforeach()
endforeach()
set(jffs2_host_source ${jffs2_host_dir}/fixtures.S)
file(GENERATE OUTPUT ${jffs2_host_source} CONTENT "${jffs2_host_asm}")
set_source_files_properties(${jffs2_host_source} PROPERTIES GENERATED ON
	OBJECT_DEPENDS "${jffs2_host_files}")
list(APPEND kernel_test_sources ${jffs2_host_files} ${jffs2_host_source}
	${CMAKE_CURRENT_LIST_DIR}/node_format_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/compr/compr_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/compr/compr_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/nodelist/nodelist_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/scan/summary_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/jffs2_test_fixture.cpp
	${CMAKE_CURRENT_LIST_DIR}/scan/scan_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/nodelist/nodemgmt_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/erase_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/scan/scan_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/nodelist/readinode_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/nodelist/readinode_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/super_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/gc/gc_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/gc/gc_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/wbuf/wbuf_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/wbuf/wbuf_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/vfs/vfs_ops_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/write_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/xattr/xattr_test.cpp)

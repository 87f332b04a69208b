# Squashfs: the read-only compressed root file system (4.0 images, xz only).
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/block.cpp
	${CMAKE_CURRENT_LIST_DIR}/block_list.cpp
	${CMAKE_CURRENT_LIST_DIR}/cache.cpp
	${CMAKE_CURRENT_LIST_DIR}/decompressor.cpp
	${CMAKE_CURRENT_LIST_DIR}/dir.cpp
	${CMAKE_CURRENT_LIST_DIR}/dir_index.cpp
	${CMAKE_CURRENT_LIST_DIR}/export.cpp
	${CMAKE_CURRENT_LIST_DIR}/file.cpp
	${CMAKE_CURRENT_LIST_DIR}/fragment.cpp
	${CMAKE_CURRENT_LIST_DIR}/id.cpp
	${CMAKE_CURRENT_LIST_DIR}/index_table.cpp
	${CMAKE_CURRENT_LIST_DIR}/inode.cpp
	${CMAKE_CURRENT_LIST_DIR}/namei.cpp
	${CMAKE_CURRENT_LIST_DIR}/page_actor.cpp
	${CMAKE_CURRENT_LIST_DIR}/super.cpp
	${CMAKE_CURRENT_LIST_DIR}/symlink.cpp
	${CMAKE_CURRENT_LIST_DIR}/xz_wrapper.cpp)

# The in-kernel tests mount images made here with the host's mksquashfs, linked into the
# test image with the manifests of what they hold.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(squashfs_fixture_dir ${CMAKE_BINARY_DIR}/squashfs-fixtures)
set(squashfs_fixture_tool ${PROJECT_SOURCE_DIR}/tools/squashfs-test-image)
set(squashfs_fixture_files)
set(squashfs_fixture_asm "\t.section .rodata.squashfs_fixtures, \"a\"\n")
foreach(fixture "full" "small|--xattrs|--raw|--dict-size|65536" "long|--long|--block-size|4096")
	string(REPLACE "|" ";" fixture_args ${fixture})
	list(POP_FRONT fixture_args name)
	set(image ${squashfs_fixture_dir}/${name}.sqsh)
	set(list ${squashfs_fixture_dir}/${name}.list)
	add_custom_command(OUTPUT ${image} ${list}
		COMMAND ${CMAKE_COMMAND} -E make_directory ${squashfs_fixture_dir}
		COMMAND ${Python3_EXECUTABLE} ${squashfs_fixture_tool} --output ${image}
			--manifest ${list} ${fixture_args}
		DEPENDS ${squashfs_fixture_tool}
		COMMENT "Making the squashfs test image ${name}")
	list(APPEND squashfs_fixture_files ${image} ${list})
	foreach(part "image|${image}" "list|${list}")
		string(REPLACE "|" ";" part ${part})
		list(GET part 0 kind)
		list(GET part 1 file)
		string(APPEND squashfs_fixture_asm "\t.balign 8\n"
			"\t.global squashfs_fixture_${name}_${kind}\n"
			"squashfs_fixture_${name}_${kind}:\n\t.incbin \"${file}\"\n"
			"\t.global squashfs_fixture_${name}_${kind}_end\n"
			"squashfs_fixture_${name}_${kind}_end:\n")
	endforeach()
endforeach()
set(squashfs_fixture_source ${squashfs_fixture_dir}/fixtures.S)
file(GENERATE OUTPUT ${squashfs_fixture_source} CONTENT "${squashfs_fixture_asm}")
set_source_files_properties(${squashfs_fixture_source} PROPERTIES GENERATED ON
	OBJECT_DEPENDS "${squashfs_fixture_files}")
list(APPEND kernel_test_sources ${squashfs_fixture_files} ${squashfs_fixture_source}
	${CMAKE_CURRENT_LIST_DIR}/squashfs_test.cpp ${CMAKE_CURRENT_LIST_DIR}/squashfs_bench.cpp)

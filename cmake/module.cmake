# Loadable modules (cross half): kernel_module(<name> <sources>) compiles the sources with the
# kernel's own flags, plus no common symbols, no unwind tables and no debug information, and
# links them with `ld.lld -r` and cmake/module.ld into <name>.ko in the cross build folder.
# Calls out of a module are plain jal instructions (R_MIPS_26), which the loader points at
# trampolines when the kernel is out of reach. tools/module-check then refuses an object
# the loader would refuse: a RELA section, a relocation type other than 0, 2, 4, 5 and 6, a
# common symbol or a constructor section.
find_program(LLVM_READELF llvm-readelf REQUIRED)
set(module_linker_script ${PROJECT_SOURCE_DIR}/cmake/module.ld)
set(kernel_module_files)
function(kernel_module name)
	add_library(${name}_objects OBJECT ${ARGN})
	target_include_directories(${name}_objects PRIVATE ${PROJECT_SOURCE_DIR}/include
		${PROJECT_SOURCE_DIR}/arch/mips/include)
	target_compile_options(${name}_objects PRIVATE -fno-builtin -fno-stack-protector
		-fno-threadsafe-statics -fno-strict-aliasing -fno-common -fno-asynchronous-unwind-tables
		-fno-unwind-tables -fomit-frame-pointer -g0)
	set(ko ${CMAKE_BINARY_DIR}/modules/${name}.ko)
	add_custom_command(OUTPUT ${ko}
		COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/modules
		COMMAND ${LD_LLD} -m elf32ltsmip -r --build-id=none -T ${module_linker_script}
			$<TARGET_OBJECTS:${name}_objects> -o ${ko}
		COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/module-check
			--readelf ${LLVM_READELF} ${ko}
		DEPENDS ${name}_objects $<TARGET_OBJECTS:${name}_objects> ${module_linker_script}
			${PROJECT_SOURCE_DIR}/tools/module-check
		COMMAND_EXPAND_LISTS
		COMMENT "Linking the module ${name}.ko")
	add_custom_target(${name}_ko ALL DEPENDS ${ko})
	set(kernel_module_files ${kernel_module_files} ${ko} PARENT_SCOPE)
endfunction()

# kernel_module_tree(<release>): the modules under lib/modules/<release>/extra of a staging
# tree with the indexes the host's depmod writes there (modules.dep, modules.alias and the
# others, their binary forms included), for the images: module_tree_text holds their
# list lines, module_tree_files the files and the target that makes them.
find_program(DEPMOD depmod PATHS /usr/sbin /sbin REQUIRED)
set(kernel_module_indexes modules.alias modules.alias.bin modules.builtin.alias.bin
	modules.builtin.bin modules.dep modules.dep.bin modules.devname modules.softdep
	modules.symbols modules.symbols.bin)
function(kernel_module_tree release)
	set(tree ${CMAKE_BINARY_DIR}/modules/tree)
	set(dir ${tree}/lib/modules/${release})
	set(outputs)
	foreach(index ${kernel_module_indexes})
		list(APPEND outputs ${dir}/${index})
	endforeach()
	set(order)
	foreach(ko ${kernel_module_files})
		get_filename_component(name ${ko} NAME)
		string(APPEND order "extra/${name}\n")
	endforeach()
	file(GENERATE OUTPUT ${dir}/modules.order CONTENT "${order}")
	# No module is built in: the built-in lists are empty.
	add_custom_command(OUTPUT ${outputs}
		COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/extra
		COMMAND ${CMAKE_COMMAND} -E copy ${kernel_module_files} ${dir}/extra
		COMMAND ${CMAKE_COMMAND} -E touch ${dir}/modules.builtin ${dir}/modules.builtin.modinfo
		COMMAND ${DEPMOD} -b ${tree} ${release}
		DEPENDS ${kernel_module_files} ${kernel_module_targets}
		COMMENT "Writing the module indexes of lib/modules/${release}")
	add_custom_target(kernel_module_tree ALL DEPENDS ${outputs})
	string(CONCAT text "dir lib 0755 0 0\ndir lib/modules 0755 0 0\n"
		"dir lib/modules/${release} 0755 0 0\ndir lib/modules/${release}/extra 0755 0 0\n")
	foreach(ko ${kernel_module_files})
		get_filename_component(name ${ko} NAME)
		string(APPEND text "file lib/modules/${release}/extra/${name} ${ko} 0644 0 0\n")
	endforeach()
	foreach(index ${kernel_module_indexes} modules.order)
		string(APPEND text "file lib/modules/${release}/${index} ${dir}/${index} 0644 0 0\n")
	endforeach()
	set(module_tree_text "${text}" PARENT_SCOPE)
	set(module_tree_files ${kernel_module_files} ${outputs} ${kernel_module_targets}
		kernel_module_tree PARENT_SCOPE)
endfunction()

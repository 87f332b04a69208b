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
		-fno-threadsafe-statics -fno-common -fno-asynchronous-unwind-tables
		-fno-unwind-tables -fomit-frame-pointer -g0)
	set(ko ${CMAKE_BINARY_DIR}/modules/${name}.ko)
	add_custom_command(OUTPUT ${ko}
		COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/modules
		COMMAND ${LD_LLD} -m elf32ltsmip -r --build-id=none -T ${module_linker_script}
			$<TARGET_OBJECTS:${name}_objects> -o ${ko}
		COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/module-check
			--readelf ${LLVM_READELF} ${ko}
		DEPENDS ${name}_objects ${module_linker_script} ${PROJECT_SOURCE_DIR}/tools/module-check
		COMMAND_EXPAND_LISTS
		COMMENT "Linking the module ${name}.ko")
	add_custom_target(${name}_ko ALL DEPENDS ${ko})
	set(kernel_module_files ${kernel_module_files} ${ko} PARENT_SCOPE)
endfunction()

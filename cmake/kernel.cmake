# The kernel image (cross half). Every kernel folder lists its sources in a sources.cmake
# of its own: `kernel_sources` for the image, `kernel_test_sources` for its in-kernel test
# cases. Two images are linked from the same objects: vemlo.elf, the real one, and
# vemlo-test.elf, which adds the test cases and their runner.
set(kernel_sources)
set(kernel_test_sources)
foreach(dir arch/mips init kernel kernel/printk kernel/params kernel/ktest mm)
	include(${PROJECT_SOURCE_DIR}/${dir}/sources.cmake)
endforeach()
include(${PROJECT_SOURCE_DIR}/lib/sources.cmake)
list(APPEND kernel_sources ${kernel_lib_sources} ${kernel_lib_kernel_only_sources})
list(APPEND kernel_test_sources ${kernel_lib_test_sources})

set(kernel_linker_script ${PROJECT_SOURCE_DIR}/arch/mips/kernel/vemlo.ld)
find_program(LD_LLD ld.lld REQUIRED)
set(CMAKE_CXX_LINK_EXECUTABLE
	"${LD_LLD} -m elf32ltsmip -static --build-id=none -T ${kernel_linker_script} <OBJECTS> -o <TARGET>")

function(kernel_objects name)
	add_library(${name} OBJECT ${ARGN})
	target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include
		${PROJECT_SOURCE_DIR}/arch/mips/include)
	# The compiler must not turn loops into calls of library functions it assumes, nor
	# guard statics with a runtime the kernel does not have; gdb needs DWARF 4.
	target_compile_options(${name} PRIVATE -fno-builtin -fno-stack-protector
		-fno-threadsafe-statics -gdwarf-4)
endfunction()

kernel_objects(kernel_image_objects ${kernel_sources})
kernel_objects(kernel_test_objects ${ktest_sources} ${kernel_test_sources})

add_executable(vemlo $<TARGET_OBJECTS:kernel_image_objects>)
add_executable(vemlo-test $<TARGET_OBJECTS:kernel_image_objects>
	$<TARGET_OBJECTS:kernel_test_objects>)
foreach(image vemlo vemlo-test)
	set_target_properties(${image} PROPERTIES OUTPUT_NAME ${image}.elf LINKER_LANGUAGE CXX
		LINK_DEPENDS ${kernel_linker_script})
endforeach()

# The kernel image (cross half). Every kernel folder lists its sources in a sources.cmake
# of its own; the image is linked by ld.lld with the kernel's linker script.
set(kernel_sources)
foreach(dir arch/mips init kernel/printk kernel/params)
	include(${PROJECT_SOURCE_DIR}/${dir}/sources.cmake)
endforeach()

set(kernel_linker_script ${PROJECT_SOURCE_DIR}/arch/mips/kernel/vemlo.ld)
find_program(LD_LLD ld.lld REQUIRED)

add_executable(vemlo ${kernel_sources})
set_target_properties(vemlo PROPERTIES OUTPUT_NAME vemlo.elf LINK_DEPENDS ${kernel_linker_script})
target_include_directories(vemlo PRIVATE ${PROJECT_SOURCE_DIR}/include
	${PROJECT_SOURCE_DIR}/arch/mips/include)
# The kernel never uses floating point and runs without a frame of its own before boot_main.
target_compile_options(vemlo PRIVATE -fno-builtin -fno-stack-protector -fno-threadsafe-statics
	-gdwarf-4)
set(CMAKE_CXX_LINK_EXECUTABLE
	"${LD_LLD} -m elf32ltsmip -static --build-id=none -T ${kernel_linker_script} <OBJECTS> -o <TARGET>")

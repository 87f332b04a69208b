# Cross build for the board: clang and ld.lld for a bare little-endian MIPS32r2 target.
# Nothing from any other system's target headers or libraries is used.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR mips)
include(${CMAKE_CURRENT_LIST_DIR}/board_llvm.cmake)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BOARD_LLVM)
set(CMAKE_C_COMPILER ${board_llvm_bin}/clang)
set(CMAKE_CXX_COMPILER ${board_llvm_bin}/clang++)
set(CMAKE_ASM_COMPILER ${board_llvm_bin}/clang)
set(triple mipsel-unknown-none-elf)
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_CXX_COMPILER_TARGET ${triple})
set(CMAKE_ASM_COMPILER_TARGET ${triple})
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

execute_process(COMMAND ${CMAKE_C_COMPILER} -print-resource-dir OUTPUT_VARIABLE clang_resource_dir
	OUTPUT_STRIP_TRAILING_WHITESPACE)

set(target_flags "-march=mips32r2 -msoft-float -mno-abicalls -fno-pic -G0 -EL")
set(CMAKE_C_FLAGS_INIT "${target_flags} -ffreestanding -nostdinc -isystem ${clang_resource_dir}/include")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT} -fno-exceptions -fno-rtti")
set(CMAKE_ASM_FLAGS_INIT "${target_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib -static -Wl,--build-id=none")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# The one LLVM release that builds and reads the board's code: the compiler, the linker and
# the binary tools, for the cross half and for the host tests that read the board's images.
# Debian installs each release whole under /usr/lib/llvm-<release>/bin (tools/setup installs
# this one); `cmake -DBOARD_LLVM=<release>` builds with another. The host's own programs keep
# the host's compiler.
if(NOT BOARD_LLVM)
	set(BOARD_LLVM 19)
endif()
set(board_llvm_bin /usr/lib/llvm-${BOARD_LLVM}/bin)
foreach(tool clang clang++ ld.lld llvm-readelf llvm-nm llvm-objdump llvm-objcopy)
	if(NOT EXISTS ${board_llvm_bin}/${tool})
		message(FATAL_ERROR "no ${board_llvm_bin}/${tool}: the board's code needs clang-${BOARD_LLVM}, "
			"lld-${BOARD_LLVM} and llvm-${BOARD_LLVM} (tools/setup installs them)")
	endif()
endforeach()
# Forced, so that a build folder follows a change of release; the find_program calls that
# name these variables then find them set.
set(LD_LLD ${board_llvm_bin}/ld.lld CACHE FILEPATH "the board's linker" FORCE)
set(LLVM_READELF ${board_llvm_bin}/llvm-readelf CACHE FILEPATH "the board's readelf" FORCE)
set(LLVM_NM ${board_llvm_bin}/llvm-nm CACHE FILEPATH "the board's nm" FORCE)
set(LLVM_OBJDUMP ${board_llvm_bin}/llvm-objdump CACHE FILEPATH "the board's objdump" FORCE)
set(LLVM_OBJCOPY ${board_llvm_bin}/llvm-objcopy CACHE FILEPATH "the board's objcopy" FORCE)

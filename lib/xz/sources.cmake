# Library: xz. The .xz stream decoder over the LZMA SDK's LZMA decoder (Debian's
# lzma-dev, compiled in from where the package puts it). Portable: kernel image and host.
set(xz_lzma_sdk_dir /usr/include/lzma)
set(xz_lzma_dec ${xz_lzma_sdk_dir}/LzmaDec.c)
list(APPEND kernel_lib_sources
	${CMAKE_CURRENT_LIST_DIR}/crc64.cpp
	${CMAKE_CURRENT_LIST_DIR}/lzma2.cpp
	${CMAKE_CURRENT_LIST_DIR}/xz_dec.cpp
	${xz_lzma_dec})
# The SDK's headers only for these files; its decoder gets memcpy from a shim (the kernel
# has no C library headers) and is built quietly, as it is not the project's code.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/lzma2.cpp
	${CMAKE_CURRENT_LIST_DIR}/xz_dec.cpp
	PROPERTIES INCLUDE_DIRECTORIES ${xz_lzma_sdk_dir})
set_source_files_properties(${xz_lzma_dec} PROPERTIES
	INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/sdk;${xz_lzma_sdk_dir}"
	COMPILE_OPTIONS "-w")

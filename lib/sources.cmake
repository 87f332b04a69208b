# The kernel library, portable: built into the kernel image and into host tests.
set(kernel_lib_sources
	${CMAKE_CURRENT_LIST_DIR}/argv_split.cpp
	${CMAKE_CURRENT_LIST_DIR}/cmdline.cpp
	${CMAKE_CURRENT_LIST_DIR}/ctype.cpp
	${CMAKE_CURRENT_LIST_DIR}/div64.cpp
	${CMAKE_CURRENT_LIST_DIR}/hexdump.cpp
	${CMAKE_CURRENT_LIST_DIR}/kasprintf.cpp
	${CMAKE_CURRENT_LIST_DIR}/kstrndup.cpp
	${CMAKE_CURRENT_LIST_DIR}/kstrtox.cpp
	${CMAKE_CURRENT_LIST_DIR}/sscanf.cpp
	${CMAKE_CURRENT_LIST_DIR}/string.cpp
	${CMAKE_CURRENT_LIST_DIR}/string_helpers.cpp
	${CMAKE_CURRENT_LIST_DIR}/vsprintf.cpp
	${CMAKE_CURRENT_LIST_DIR}/vsprintf_pointer.cpp
	${CMAKE_CURRENT_LIST_DIR}/sort.cpp
	${CMAKE_CURRENT_LIST_DIR}/math.cpp
	${CMAKE_CURRENT_LIST_DIR}/decompress.cpp
	${CMAKE_CURRENT_LIST_DIR}/decompress_unxz.cpp
	${CMAKE_CURRENT_LIST_DIR}/ratelimit.cpp
	${CMAKE_CURRENT_LIST_DIR}/lock_checks.cpp
)

# Needs the image's section bounds: the kernel's only.
list(APPEND kernel_sources ${CMAKE_CURRENT_LIST_DIR}/string_const.cpp)

# In-kernel cases of the library, linked into the test image.
set(kernel_lib_test_sources
	${CMAKE_CURRENT_LIST_DIR}/string_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/div64_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/kstrtox_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/vsprintf_test.cpp)

# The library's subfolders, one per family of data structures or algorithms.
foreach(sub list radix bits random digest netlink stats text hash iov xz)
	include(${CMAKE_CURRENT_LIST_DIR}/${sub}/sources.cmake)
endforeach()

# Library: list. Portable sources (kernel image and host tests) and in-kernel cases.
list(APPEND kernel_lib_sources)
list(APPEND kernel_lib_test_sources)

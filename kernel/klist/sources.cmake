# klist: the reference-counted lists of the device model, whose removal sleeps until the
# last walker lets go. Portable: the kernel image and the host tests use it.
set(klist_sources ${CMAKE_CURRENT_LIST_DIR}/klist.cpp)
list(APPEND kernel_sources ${klist_sources})
list(APPEND kernel_test_sources ${CMAKE_CURRENT_LIST_DIR}/klist_test.cpp)

# Memory management.
list(APPEND kernel_sources ${CMAKE_CURRENT_LIST_DIR}/slab.cpp)

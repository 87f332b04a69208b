# The registry of text-search algorithms, which modules provide. Portable: the kernel image
# and the host tests use it.
set(textsearch_sources ${CMAKE_CURRENT_LIST_DIR}/textsearch.cpp)
list(APPEND kernel_sources ${textsearch_sources})

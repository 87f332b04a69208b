# The start routine.
list(APPEND kernel_sources ${CMAKE_CURRENT_LIST_DIR}/main.cpp)

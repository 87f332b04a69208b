# The in-kernel test runner; linked into the test image only.
set(ktest_sources ${CMAKE_CURRENT_LIST_DIR}/runner.cpp)

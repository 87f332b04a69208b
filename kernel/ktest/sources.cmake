# The in-kernel test and benchmark runners; linked into the test image only.
set(ktest_sources ${CMAKE_CURRENT_LIST_DIR}/runner.cpp ${CMAKE_CURRENT_LIST_DIR}/bench.cpp)
# What every other image links in their place: runners that run nothing.
set(ktest_absent_sources ${CMAKE_CURRENT_LIST_DIR}/absent.cpp)
# The fixtures that test cases of several subsystems share (headers in include/ktest), and
# the harness's own cases.
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/fixtures/user_program_check.cpp
	${CMAKE_CURRENT_LIST_DIR}/assert_test.cpp)

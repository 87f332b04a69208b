# oom: the out-of-memory killer, its badness score and its report.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/badness.cpp
	${CMAKE_CURRENT_LIST_DIR}/oom_kill.cpp
	${CMAKE_CURRENT_LIST_DIR}/oom_report.cpp
)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/oom_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/oom_program_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/oom_test.cpp
)

# The scheduler: the core and its switch, the classes, the idle loop, the clock, the load
# average and the CPU-time accounting.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/core.cpp
	${CMAKE_CURRENT_LIST_DIR}/fair.cpp
	${CMAKE_CURRENT_LIST_DIR}/stop_class.cpp
	${CMAKE_CURRENT_LIST_DIR}/idle_class.cpp
	${CMAKE_CURRENT_LIST_DIR}/idle.cpp
	${CMAKE_CURRENT_LIST_DIR}/clock.cpp
	${CMAKE_CURRENT_LIST_DIR}/loadavg.cpp
	${CMAKE_CURRENT_LIST_DIR}/cputime.cpp
	${CMAKE_CURRENT_LIST_DIR}/rt.cpp
	${CMAKE_CURRENT_LIST_DIR}/rt_sysctl.cpp
	${CMAKE_CURRENT_LIST_DIR}/deadline.cpp
	${CMAKE_CURRENT_LIST_DIR}/sched_policy.cpp
	${CMAKE_CURRENT_LIST_DIR}/sched_syscalls.cpp
	${CMAKE_CURRENT_LIST_DIR}/sched_debug.cpp
	${CMAKE_CURRENT_LIST_DIR}/wait.cpp
	${CMAKE_CURRENT_LIST_DIR}/wait_bit.cpp
	${CMAKE_CURRENT_LIST_DIR}/completion.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/test_thread.cpp
	${CMAKE_CURRENT_LIST_DIR}/core_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/fair_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/accounting_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/switch_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/wait_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/rt_deadline_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/sched_syscalls_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/sched_debug_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/completion_bench.cpp)

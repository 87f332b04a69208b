# The scheduler: the core and its switch, the classes, the idle loop, the clock, the load
# average and the CPU-time accounting.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/core.cpp
	${CMAKE_CURRENT_LIST_DIR}/class/fair.cpp
	${CMAKE_CURRENT_LIST_DIR}/class/stop_class.cpp
	${CMAKE_CURRENT_LIST_DIR}/class/idle_class.cpp
	${CMAKE_CURRENT_LIST_DIR}/class/idle.cpp
	${CMAKE_CURRENT_LIST_DIR}/clock.cpp
	${CMAKE_CURRENT_LIST_DIR}/loadavg.cpp
	${CMAKE_CURRENT_LIST_DIR}/cputime.cpp
	${CMAKE_CURRENT_LIST_DIR}/class/rt.cpp
	${CMAKE_CURRENT_LIST_DIR}/class/rt_sysctl.cpp
	${CMAKE_CURRENT_LIST_DIR}/class/deadline.cpp
	${CMAKE_CURRENT_LIST_DIR}/sched_policy.cpp
	${CMAKE_CURRENT_LIST_DIR}/sched_syscalls.cpp
	${CMAKE_CURRENT_LIST_DIR}/sched_debug.cpp
	${CMAKE_CURRENT_LIST_DIR}/wait/wait.cpp
	${CMAKE_CURRENT_LIST_DIR}/wait/wait_bit.cpp
	${CMAKE_CURRENT_LIST_DIR}/wait/completion.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/test_thread.cpp
	${CMAKE_CURRENT_LIST_DIR}/core_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/class/fair_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/accounting_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/switch_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/wait/wait_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/class/rt_deadline_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/sched_syscalls_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/sched_debug_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/wait/completion_bench.cpp)

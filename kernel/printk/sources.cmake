# The kernel log, the consoles, and the panic, taint and warning reports. printk_sources are
# portable (the kernel image and the host tests use them); printk_kernel_only_sources belong
# in the kernel image only.
set(printk_sources
	${CMAKE_CURRENT_LIST_DIR}/log_ring.cpp
	${CMAKE_CURRENT_LIST_DIR}/printk.cpp
	${CMAKE_CURRENT_LIST_DIR}/ratelimit.cpp
	${CMAKE_CURRENT_LIST_DIR}/dump_stack_header.cpp
	${CMAKE_CURRENT_LIST_DIR}/console_lock.cpp
	${CMAKE_CURRENT_LIST_DIR}/console.cpp
	${PROJECT_SOURCE_DIR}/kernel/panic/panic.cpp
	${PROJECT_SOURCE_DIR}/kernel/panic/panic_options.cpp
	${PROJECT_SOURCE_DIR}/kernel/panic/taint.cpp
	${PROJECT_SOURCE_DIR}/kernel/panic/warning.cpp
	${PROJECT_SOURCE_DIR}/kernel/smp/cpu_mask.cpp
)
# The stack protector's failure call would replace the host C library's own.
set(printk_kernel_only_sources
	${PROJECT_SOURCE_DIR}/kernel/panic/stack_protector.cpp
	${CMAKE_CURRENT_LIST_DIR}/boot_options.cpp
	${CMAKE_CURRENT_LIST_DIR}/dump_stack.cpp
	${CMAKE_CURRENT_LIST_DIR}/syslog.cpp
	${CMAKE_CURRENT_LIST_DIR}/devkmsg.cpp
	${CMAKE_CURRENT_LIST_DIR}/kmsg_dump.cpp
)
list(APPEND kernel_sources ${printk_sources} ${printk_kernel_only_sources})
list(APPEND kernel_test_sources ${CMAKE_CURRENT_LIST_DIR}/log_ring_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/dump_stack_test.cpp ${CMAKE_CURRENT_LIST_DIR}/devkmsg_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/console_lock_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/kmsg_dump_test.cpp ${CMAKE_CURRENT_LIST_DIR}/syslog_test.cpp)
list(APPEND kernel_test_sources ${CMAKE_CURRENT_LIST_DIR}/printk_bench.cpp)
# What test cases of every subsystem use to check the log.
list(APPEND kernel_test_sources ${CMAKE_CURRENT_LIST_DIR}/log_check.cpp)

# Processor and board support of the kernel.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/kernel/head.S
	${CMAKE_CURRENT_LIST_DIR}/kernel/setup.cpp
	${CMAKE_CURRENT_LIST_DIR}/kernel/cpu_probe.cpp
	${CMAKE_CURRENT_LIST_DIR}/kernel/watch.cpp
	${CMAKE_CURRENT_LIST_DIR}/kernel/memory_map.cpp
	${CMAKE_CURRENT_LIST_DIR}/kernel/reset.cpp
	${CMAKE_CURRENT_LIST_DIR}/kernel/current.cpp
	${CMAKE_CURRENT_LIST_DIR}/lib/uaccess.cpp
	${CMAKE_CURRENT_LIST_DIR}/lib/delay.cpp
	${CMAKE_CURRENT_LIST_DIR}/lib/bitops.cpp
	${CMAKE_CURRENT_LIST_DIR}/lib/iomap.cpp
	${CMAKE_CURRENT_LIST_DIR}/lib/dump_tlb.cpp
	${CMAKE_CURRENT_LIST_DIR}/kernel/early_console.cpp
	${CMAKE_CURRENT_LIST_DIR}/adm8668/prom.cpp
	${CMAKE_CURRENT_LIST_DIR}/adm8668/reset.cpp
	${CMAKE_CURRENT_LIST_DIR}/adm8668/clock.cpp
	${CMAKE_CURRENT_LIST_DIR}/adm8668/irq.cpp
	${CMAKE_CURRENT_LIST_DIR}/adm8668/system_type.cpp
	${CMAKE_CURRENT_LIST_DIR}/adm8668/panic_stop.cpp)
list(APPEND kernel_test_sources ${CMAKE_CURRENT_LIST_DIR}/lib/delay_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/lib/bitops_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/lib/io_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/kernel/setup_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/adm8668/board_test.cpp)

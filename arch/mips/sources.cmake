# Processor and board support of the kernel.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/kernel/head.S
	${CMAKE_CURRENT_LIST_DIR}/kernel/setup.cpp
	${CMAKE_CURRENT_LIST_DIR}/kernel/reset.cpp
	${CMAKE_CURRENT_LIST_DIR}/kernel/early_console.cpp
	${CMAKE_CURRENT_LIST_DIR}/adm8668/prom.cpp
	${CMAKE_CURRENT_LIST_DIR}/adm8668/reset.cpp)

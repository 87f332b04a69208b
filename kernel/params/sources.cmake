# Sources of kernel/params; the kernel image and the host tests both use the portable list.
# The start-up option passes of init/ go with them: they are the parser's main callers.
set(params_sources
	${CMAKE_CURRENT_LIST_DIR}/params.cpp
	${CMAKE_CURRENT_LIST_DIR}/param_types.cpp
	${CMAKE_CURRENT_LIST_DIR}/param_array.cpp
	${CMAKE_CURRENT_LIST_DIR}/param_lock.cpp
	${PROJECT_SOURCE_DIR}/init/options.cpp
	${PROJECT_SOURCE_DIR}/init/option_handlers.cpp
)
# Image only: the option table's section bounds come from the linker script, and the
# processor and memory-map options act on the architecture's records.
list(APPEND kernel_sources ${params_sources} ${PROJECT_SOURCE_DIR}/init/option_table.cpp
	${PROJECT_SOURCE_DIR}/init/option_handlers_arch.cpp)
list(APPEND kernel_test_sources ${CMAKE_CURRENT_LIST_DIR}/params_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/param_lock_test.cpp)
# /sys/module: the sysfs view of the parameters (image only).
list(APPEND kernel_sources ${CMAKE_CURRENT_LIST_DIR}/param_sysfs.cpp)

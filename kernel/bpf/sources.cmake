# The filter machine: program records, the interpreter, and bpf(2) with its registries
# and the verifier.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/core.cpp
	${CMAKE_CURRENT_LIST_DIR}/interpreter.cpp
	${CMAKE_CURRENT_LIST_DIR}/syscall.cpp
	${CMAKE_CURRENT_LIST_DIR}/verifier.cpp
	${CMAKE_CURRENT_LIST_DIR}/verifier_cfg.cpp
	${CMAKE_CURRENT_LIST_DIR}/verifier_check.cpp
	${CMAKE_CURRENT_LIST_DIR}/verifier_log.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/bpf_program_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/verifier_test.cpp)

# The filter machine: program records, the interpreter, and bpf(2) with its registries
# (the verifier is not built: no program passes it).
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/core.cpp
	${CMAKE_CURRENT_LIST_DIR}/interpreter.cpp
	${CMAKE_CURRENT_LIST_DIR}/syscall.cpp
	${CMAKE_CURRENT_LIST_DIR}/verifier_none.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/bpf_program_test.cpp)

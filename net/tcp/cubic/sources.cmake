# CUBIC congestion control with HyStart, registered at the device level (the registry makes
# it the default at the late level), and its "tcp_cubic." parameters.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/cubic_params.cpp
	${CMAKE_CURRENT_LIST_DIR}/cubic_root.cpp
	${CMAKE_CURRENT_LIST_DIR}/hystart.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_cubic.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/tcp_cubic_test.cpp)

# The interrupt core: descriptors and flow handlers, installing handlers, spurious
# interrupts, resend and auto-probing, and interrupt domains.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/irqdesc.cpp
	${CMAKE_CURRENT_LIST_DIR}/chip.cpp
	${CMAKE_CURRENT_LIST_DIR}/flow.cpp
	${CMAKE_CURRENT_LIST_DIR}/manage.cpp
	${CMAKE_CURRENT_LIST_DIR}/spurious.cpp
	${CMAKE_CURRENT_LIST_DIR}/resend.cpp
	${CMAKE_CURRENT_LIST_DIR}/autoprobe.cpp
	${CMAKE_CURRENT_LIST_DIR}/proc.cpp
	${CMAKE_CURRENT_LIST_DIR}/irqdomain.cpp
	${CMAKE_CURRENT_LIST_DIR}/devres.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/flow_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/manage_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/spurious_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/autoprobe_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/proc_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/irqdomain_test.cpp)

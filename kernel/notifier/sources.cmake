# Notifier chains. notifier_sources are portable (the kernel image and the host tests use
# them); the SRCU chains and the die chain belong in the kernel image only.
set(notifier_sources
	${CMAKE_CURRENT_LIST_DIR}/notifier_chain.cpp
	${CMAKE_CURRENT_LIST_DIR}/atomic.cpp
	${CMAKE_CURRENT_LIST_DIR}/blocking.cpp
)
list(APPEND kernel_sources ${notifier_sources} ${CMAKE_CURRENT_LIST_DIR}/srcu.cpp
	${CMAKE_CURRENT_LIST_DIR}/die_chain.cpp)
list(APPEND kernel_test_sources ${CMAKE_CURRENT_LIST_DIR}/notifier_test.cpp)

# Sources of drivers/video: the framebuffer event chain.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/fb_notify.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/fb_notify_test.cpp)

# Sources of drivers/leds: the LED class, the trigger core and the built-in triggers.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/led_class.cpp
	${CMAKE_CURRENT_LIST_DIR}/led_core.cpp
	${CMAKE_CURRENT_LIST_DIR}/led_triggers.cpp
	${CMAKE_CURRENT_LIST_DIR}/ledtrig_timer.cpp
	${CMAKE_CURRENT_LIST_DIR}/ledtrig_default_on.cpp
	${CMAKE_CURRENT_LIST_DIR}/ledtrig_netdev.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/leds_test.cpp)

# Time: the tick counter, clock sources and clock events, the tick, timekeeping, NTP and the
# diagnostics.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/jiffies.cpp
	${CMAKE_CURRENT_LIST_DIR}/clocksource.cpp
	${CMAKE_CURRENT_LIST_DIR}/clockevents.cpp
	${CMAKE_CURRENT_LIST_DIR}/tick.cpp
	${CMAKE_CURRENT_LIST_DIR}/tick_emulation.cpp
	${CMAKE_CURRENT_LIST_DIR}/timekeeping.cpp
	${CMAKE_CURRENT_LIST_DIR}/ntp.cpp
	${CMAKE_CURRENT_LIST_DIR}/sleep_time.cpp
	${CMAKE_CURRENT_LIST_DIR}/timeconv.cpp
	${CMAKE_CURRENT_LIST_DIR}/timer_list.cpp
	${CMAKE_CURRENT_LIST_DIR}/timecounter.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/timeconv_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/clocksource_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/clockevents_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/tick_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/timekeeping_test.cpp)
# Timers: the timer wheel and timeouts, hrtimers and sleeping, time conversions and the time
# system calls, interval timers, POSIX clocks and timers, CPU-time clocks and alarm timers.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/timer_wheel.cpp
	${CMAKE_CURRENT_LIST_DIR}/timer_rounding.cpp
	${CMAKE_CURRENT_LIST_DIR}/timeout.cpp
	${CMAKE_CURRENT_LIST_DIR}/process_tick.cpp
	${CMAKE_CURRENT_LIST_DIR}/hrtimer.cpp
	${CMAKE_CURRENT_LIST_DIR}/hrtimer_sleep.cpp
	${CMAKE_CURRENT_LIST_DIR}/time_conversion.cpp
	${CMAKE_CURRENT_LIST_DIR}/time_syscalls.cpp
	${CMAKE_CURRENT_LIST_DIR}/itimer.cpp
	${CMAKE_CURRENT_LIST_DIR}/posix_clocks.cpp
	${CMAKE_CURRENT_LIST_DIR}/posix_timers.cpp
	${CMAKE_CURRENT_LIST_DIR}/posix_cpu_timers.cpp
	${CMAKE_CURRENT_LIST_DIR}/process_timers.cpp
	${CMAKE_CURRENT_LIST_DIR}/fd_clock.cpp
	${CMAKE_CURRENT_LIST_DIR}/alarmtimer.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/timer_wheel_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/hrtimer_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/time_conversion_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/posix_timers_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/timers_user_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/timer_bench.cpp)

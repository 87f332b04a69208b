# Time: the tick counter, clock sources and clock events, the tick, timekeeping, NTP and the
# diagnostics.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/timer/jiffies.cpp
	${CMAKE_CURRENT_LIST_DIR}/tick/clocksource.cpp
	${CMAKE_CURRENT_LIST_DIR}/tick/clockevents.cpp
	${CMAKE_CURRENT_LIST_DIR}/tick/tick.cpp
	${CMAKE_CURRENT_LIST_DIR}/tick/tick_emulation.cpp
	${CMAKE_CURRENT_LIST_DIR}/timekeeping/timekeeping.cpp
	${CMAKE_CURRENT_LIST_DIR}/timekeeping/ntp.cpp
	${CMAKE_CURRENT_LIST_DIR}/timekeeping/sleep_time.cpp
	${CMAKE_CURRENT_LIST_DIR}/timekeeping/timeconv.cpp
	${CMAKE_CURRENT_LIST_DIR}/timer/timer_list.cpp
	${CMAKE_CURRENT_LIST_DIR}/tick/clock_devices_sysfs.cpp
	${CMAKE_CURRENT_LIST_DIR}/tick/timecounter.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/timekeeping/timeconv_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/tick/clocksource_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/tick/clockevents_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/tick/tick_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/timekeeping/timekeeping_test.cpp)
# Timers: the timer wheel and timeouts, hrtimers and sleeping, time conversions and the time
# system calls, interval timers, POSIX clocks and timers, CPU-time clocks and alarm timers.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/timer/timer_wheel.cpp
	${CMAKE_CURRENT_LIST_DIR}/timer/timer_rounding.cpp
	${CMAKE_CURRENT_LIST_DIR}/timer/timeout.cpp
	${CMAKE_CURRENT_LIST_DIR}/process_tick.cpp
	${CMAKE_CURRENT_LIST_DIR}/hrtimer/hrtimer.cpp
	${CMAKE_CURRENT_LIST_DIR}/hrtimer/hrtimer_sleep.cpp
	${CMAKE_CURRENT_LIST_DIR}/timekeeping/time_conversion.cpp
	${CMAKE_CURRENT_LIST_DIR}/time_syscalls.cpp
	${CMAKE_CURRENT_LIST_DIR}/itimer.cpp
	${CMAKE_CURRENT_LIST_DIR}/posix_timers/posix_clocks.cpp
	${CMAKE_CURRENT_LIST_DIR}/posix_timers/posix_timers.cpp
	${CMAKE_CURRENT_LIST_DIR}/posix_timers/posix_cpu_timers.cpp
	${CMAKE_CURRENT_LIST_DIR}/process_timers.cpp
	${CMAKE_CURRENT_LIST_DIR}/posix_clock.cpp
	${CMAKE_CURRENT_LIST_DIR}/fd_clock.cpp
	${CMAKE_CURRENT_LIST_DIR}/alarmtimer.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/timer/timer_wheel_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/hrtimer/hrtimer_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/timekeeping/time_conversion_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/posix_timers/posix_timers_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/timers_user_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/posix_clock_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/posix_clock_test_device.cpp
	${CMAKE_CURRENT_LIST_DIR}/timer/timer_bench.cpp)

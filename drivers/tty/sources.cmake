# SysRq.
list(APPEND kernel_sources ${CMAKE_CURRENT_LIST_DIR}/sysrq.cpp)
list(APPEND kernel_test_sources ${CMAKE_CURRENT_LIST_DIR}/sysrq_test.cpp)
# The terminal core: drivers, open terminals, their file operations and the console nodes.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/tty_driver.cpp
	${CMAKE_CURRENT_LIST_DIR}/tty_lifecycle.cpp
	${CMAKE_CURRENT_LIST_DIR}/tty_io.cpp
	${CMAKE_CURRENT_LIST_DIR}/tty_console.cpp)
# Settings and ioctls, line speeds, flip buffers and ports.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/tty_settings.cpp
	${CMAKE_CURRENT_LIST_DIR}/tty_ioctl.cpp
	${CMAKE_CURRENT_LIST_DIR}/tty_baudrate.cpp
	${CMAKE_CURRENT_LIST_DIR}/tty_buffer.cpp
	${CMAKE_CURRENT_LIST_DIR}/tty_port.cpp)
# Line disciplines, the ldisc semaphore, flow control and job control.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/ldisc/tty_ldsem.cpp
	${CMAKE_CURRENT_LIST_DIR}/ldisc/tty_ldisc.cpp
	${CMAKE_CURRENT_LIST_DIR}/tty_flow.cpp
	${CMAKE_CURRENT_LIST_DIR}/tty_jobctrl.cpp)
# N_TTY: the receive side, echo and output processing, the read side and the operations.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/n_tty/n_tty_receive.cpp
	${CMAKE_CURRENT_LIST_DIR}/n_tty/n_tty_output.cpp
	${CMAKE_CURRENT_LIST_DIR}/n_tty/n_tty.cpp)
list(APPEND kernel_test_sources ${CMAKE_CURRENT_LIST_DIR}/n_tty/n_tty_test.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/tty_termios_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/tty_buffer_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/tty_port_test.cpp)
# Unix98 pseudo-terminals and /dev/ptmx.
list(APPEND kernel_sources ${CMAKE_CURRENT_LIST_DIR}/pty/pty.cpp)
list(APPEND kernel_test_sources ${CMAKE_CURRENT_LIST_DIR}/pty/pty_program_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/pty/pty_bench.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/ldisc/tty_ldsem_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/ldisc/tty_ldisc_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/tty_flow_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/tty_jobctrl_test.cpp)
list(APPEND kernel_test_sources ${CMAKE_CURRENT_LIST_DIR}/tty_core_test.cpp)

# The initial file systems of the images that run user programs from files.
#
# vemlo-test-init.elf: the test init as /sbin/test-init (the image names it with "rdinit="),
# every program of tests/ that prints a verdict in /tests, and the other programs (loops
# and helpers that other programs or benchmarks start) in /tests/helpers.
add_executable(usr_test_init ${usr_dir}/init/test_init.cpp)
set_target_properties(usr_test_init PROPERTIES OUTPUT_NAME test_init.elf
	LINK_DEPENDS ${usr_dir}/program.ld)
target_link_libraries(usr_test_init PRIVATE usr_runtime)

# console-shell: starts the images' first shell in a session whose controlling terminal is
# the console's line (console_shell.cpp).
add_executable(usr_console_shell ${usr_dir}/init/console_shell.cpp)
set_target_properties(usr_console_shell PROPERTIES OUTPUT_NAME console_shell.elf
	LINK_DEPENDS ${usr_dir}/program.ld)
target_link_libraries(usr_console_shell PRIVATE usr_runtime)

# What the images with a shell on the console hold for it: console-shell, the console's line
# with the numbers the kernel registers for ttyS0 (/sys/class/tty/ttyS0/dev), the mount
# point of sysfs, where console-shell finds the line, and the terminal description of the
# shell's terminal type (TERM=vt102), copied from the host's, which is the same on every
# machine.
find_file(vt102_terminfo vt102 PATHS /lib/terminfo/v /usr/lib/terminfo/v
	/usr/share/terminfo/v NO_DEFAULT_PATH REQUIRED)
string(CONCAT console_text "dir sbin 0755 0 0\n"
	"file sbin/console-shell ${CMAKE_CURRENT_BINARY_DIR}/console_shell.elf 0755 0 0\n"
	"dir dev 0755 0 0\nnod dev/ttyS0 0600 0 0 c 204 16\ndir sys 0555 0 0\n"
	"dir usr 0755 0 0\ndir usr/share 0755 0 0\ndir usr/share/terminfo 0755 0 0\n"
	"dir usr/share/terminfo/v 0755 0 0\n"
	"file usr/share/terminfo/v/vt102 ${vt102_terminfo} 0644 0 0\n")
set(console_files ${CMAKE_CURRENT_BINARY_DIR}/console_shell.elf usr_console_shell
	${vt102_terminfo})

# image_payload(<image> <list text> <files>): the archive written from the list, linked
# into the image after the default entries.
function(image_payload image text)
	set(list_file ${CMAKE_CURRENT_BINARY_DIR}/initramfs/${image}.list)
	set(archive ${CMAKE_CURRENT_BINARY_DIR}/initramfs/${image}.cpio)
	set(source ${CMAKE_CURRENT_BINARY_DIR}/initramfs/${image}.S)
	file(GENERATE OUTPUT ${list_file} CONTENT "${text}")
	add_custom_command(OUTPUT ${archive}
		COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/initramfs-archive
			--output ${archive} ${list_file}
		DEPENDS ${PROJECT_SOURCE_DIR}/tools/initramfs-archive ${list_file} ${ARGN}
		COMMENT "Writing the initial file system of ${image}")
	add_custom_target(${image}_payload DEPENDS ${archive})
	add_dependencies(${image} ${image}_payload)
	file(GENERATE OUTPUT ${source} CONTENT
		"\t.section .init.ramfs, \"a\"\n\t.incbin \"${archive}\"\n")
	target_sources(${image} PRIVATE ${source})
	set_source_files_properties(${source} TARGET_DIRECTORY ${image}
		PROPERTIES GENERATED ON OBJECT_DEPENDS ${archive})
endfunction()

# image_payload_of(<image> <other>): the archive of another image's payload, linked into
# this one as well.
function(image_payload_of image other)
	set(archive ${CMAKE_CURRENT_BINARY_DIR}/initramfs/${other}.cpio)
	set(source ${CMAKE_CURRENT_BINARY_DIR}/initramfs/${image}.S)
	add_dependencies(${image} ${other}_payload)
	file(GENERATE OUTPUT ${source} CONTENT
		"\t.section .init.ramfs, \"a\"\n\t.incbin \"${archive}\"\n")
	target_sources(${image} PRIVATE ${source})
	set_source_files_properties(${source} TARGET_DIRECTORY ${image}
		PROPERTIES GENERATED ON OBJECT_DEPENDS ${archive})
endfunction()

# image_payload_xz(<image> <list text> <files>): a second archive, written from the list as an
# xz stream, linked into the image after the others.
function(image_payload_xz image text)
	set(list_file ${CMAKE_CURRENT_BINARY_DIR}/initramfs/${image}-xz.list)
	set(archive ${CMAKE_CURRENT_BINARY_DIR}/initramfs/${image}.cpio.xz)
	set(source ${CMAKE_CURRENT_BINARY_DIR}/initramfs/${image}-xz.S)
	file(GENERATE OUTPUT ${list_file} CONTENT "${text}")
	add_custom_command(OUTPUT ${archive}
		COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/initramfs-archive --xz
			--output ${archive} ${list_file}
		DEPENDS ${PROJECT_SOURCE_DIR}/tools/initramfs-archive ${list_file} ${ARGN}
		COMMENT "Writing the compressed initial file system of ${image}")
	add_custom_target(${image}_payload_xz DEPENDS ${archive})
	add_dependencies(${image} ${image}_payload_xz)
	file(GENERATE OUTPUT ${source} CONTENT
		"\t.section .init.ramfs, \"a\"\n\t.balign 4\n\t.incbin \"${archive}\"\n")
	target_sources(${image} PRIVATE ${source})
	set_source_files_properties(${source} TARGET_DIRECTORY ${image}
		PROPERTIES GENERATED ON OBJECT_DEPENDS ${archive})
endfunction()

# <prefix>_text and <prefix>_files_hosts: the procps image's files (procps_files_text and
# procps_files_hosts) and beside them those the fetch lists in list_file ("PLACE HOST" lines).
macro(procps_image_with prefix list_file)
	file(STRINGS ${list_file} ${prefix}_lines)
	set(${prefix}_text "${procps_files_text}")
	set(${prefix}_files_hosts ${procps_files_hosts})
	foreach(line ${${prefix}_lines})
		separate_arguments(pair UNIX_COMMAND "${line}")
		list(GET pair 0 place)
		list(GET pair 1 host)
		string(APPEND ${prefix}_text "file ${place} ${host} 0755 0 0\n")
		list(APPEND ${prefix}_files_hosts ${host})
	endforeach()
endmacro()

# The same small tree twice in the test image, once in the plain archive under
# /initramfs-plain and once in an xz-compressed one under /initramfs-xz, for the program that
# compares them (tests/fs/initramfs_trees.cpp).
string(CONCAT initramfs_tree_text "dir @ 0755 0 0\ndir @/bin 0750 0 0\n"
	"file @/bin/test-init ${CMAKE_CURRENT_BINARY_DIR}/test_init.elf 0755 0 0\n"
	"file @/bin/core_crash ${CMAKE_CURRENT_BINARY_DIR}/core_crash.elf 0711 1000 100\n"
	"slink @/bin/init test-init 0777 0 0\n"
	"dir @/etc 0755 0 0\nfile @/etc/vt102 ${vt102_terminfo} 0644 0 0\n"
	"nod @/null 0666 0 0 c 1 3\nnod @/disk 0600 0 6 b 31 2\ndir @/empty 0700 1000 1000\n")
string(REPLACE "@" "initramfs-plain" initramfs_tree_plain "${initramfs_tree_text}")
string(REPLACE "@" "initramfs-xz" initramfs_tree_xz "${initramfs_tree_text}")
set(initramfs_tree_files ${CMAKE_CURRENT_BINARY_DIR}/test_init.elf usr_test_init
	${CMAKE_CURRENT_BINARY_DIR}/core_crash.elf usr_core_crash ${vt102_terminfo})

string(CONCAT test_payload_text "dir sbin 0755 0 0\n"
	"file sbin/test-init ${CMAKE_CURRENT_BINARY_DIR}/test_init.elf 0755 0 0\n"
	"dir tests 0755 0 0\ndir tests/helpers 0755 0 0\n")
set(test_payload_files ${CMAKE_CURRENT_BINARY_DIR}/test_init.elf)
foreach(name ${usr_images})
	get_target_property(source usr_${name} SOURCES)
	file(STRINGS ${usr_dir}/${source} verdict REGEX "check_summary")
	if(verdict)
		set(place tests/${name})
	else()
		set(place tests/helpers/${name})
	endif()
	string(APPEND test_payload_text
		"file ${place} ${CMAKE_CURRENT_BINARY_DIR}/${name}.elf 0755 0 0\n")
	list(APPEND test_payload_files ${CMAKE_CURRENT_BINARY_DIR}/${name}.elf usr_${name})
endforeach()
image_payload(vemlo-test-init "${test_payload_text}${module_tree_text}${initramfs_tree_plain}"
	${test_payload_files} usr_test_init ${initramfs_tree_files} ${module_tree_files})
image_payload_xz(vemlo-test-init "${initramfs_tree_xz}" ${initramfs_tree_files})

# vemlo-relay.elf: the relay program alone, as the first program, with the test modules.
image_payload(vemlo-relay "dir tests 0755 0 0\nfile tests/relay_channel ${CMAKE_CURRENT_BINARY_DIR}/relay_channel.elf 0755 0 0\n${module_tree_text}"
	${CMAKE_CURRENT_BINARY_DIR}/relay_channel.elf usr_relay_channel ${module_tree_files})

# vemlo-swap-test.elf: the swap program alone, as the first program.
image_payload(vemlo-swap-test "dir tests 0755 0 0\nfile tests/swap_areas ${CMAKE_CURRENT_BINARY_DIR}/swap_areas.elf 0755 0 0\n"
	${CMAKE_CURRENT_BINARY_DIR}/swap_areas.elf usr_swap_areas)

# vemlo-watchdog.elf: the watchdog program alone, as the first program, with the modules.
image_payload(vemlo-watchdog "dir tests 0755 0 0\nfile tests/watchdog_device ${CMAKE_CURRENT_BINARY_DIR}/watchdog_device.elf 0755 0 0\n${module_tree_text}"
	${CMAKE_CURRENT_BINARY_DIR}/watchdog_device.elf usr_watchdog_device ${module_tree_files})

# vemlo-leds.elf: the LED program alone, as the first program, with the modules.
image_payload(vemlo-leds "dir tests 0755 0 0\nfile tests/led_gpio ${CMAKE_CURRENT_BINARY_DIR}/led_gpio.elf 0755 0 0\n${module_tree_text}"
	${CMAKE_CURRENT_BINARY_DIR}/led_gpio.elf usr_led_gpio ${module_tree_files})

# vemlo-core-gdb.elf: the crasher and the first program that prints its core.
image_payload(vemlo-core-gdb "dir tests 0755 0 0\nfile tests/core_for_gdb ${CMAKE_CURRENT_BINARY_DIR}/core_for_gdb.elf 0755 0 0\nfile tests/core_crash ${CMAKE_CURRENT_BINARY_DIR}/core_crash.elf 0755 0 0\n"
	${CMAKE_CURRENT_BINARY_DIR}/core_for_gdb.elf usr_core_for_gdb
	${CMAKE_CURRENT_BINARY_DIR}/core_crash.elf usr_core_crash)

# vemlo-pty-memory.elf: the pseudo-terminal memory program alone, as the first program.
image_payload(vemlo-pty-memory "dir tests 0755 0 0\nfile tests/pty_memory ${CMAKE_CURRENT_BINARY_DIR}/pty_memory.elf 0755 0 0\n"
	${CMAKE_CURRENT_BINARY_DIR}/pty_memory.elf usr_pty_memory)

# vemlo-send-memory.elf: the send-buffer memory program alone, as the first program.
image_payload(vemlo-send-memory "dir tests 0755 0 0\nfile tests/send_memory ${CMAKE_CURRENT_BINARY_DIR}/send_memory.elf 0755 0 0\n"
	${CMAKE_CURRENT_BINARY_DIR}/send_memory.elf usr_send_memory)

# vemlo-first-program.elf: nothing but a first program that restarts the board.
image_payload(vemlo-first-program
	"file first-program ${CMAKE_CURRENT_BINARY_DIR}/first_program.elf 0755 0 0\n"
	${CMAKE_CURRENT_BINARY_DIR}/first_program.elf usr_first_program)

# The Debian images: unmodified Debian mipsel programs as a system check. tools/setup
# fetches and unpacks them beside the cross build (tools/debian-mipsel-fetch); without them
# the images carry the default entries only and their checks skip. vemlo-debian.elf holds
# klibc's tools in /bin and its shared library in /lib, vemlo-debian-busybox.elf holds
# busybox as /bin/busybox; each runs its script as /init. vemlo-shell.elf, which ./vemlo run
# boots, holds klibc's tools with an interactive shell as /init.
set(debian_root ${CMAKE_BINARY_DIR}/../debian-mipsel/root)

if(EXISTS ${debian_root}/.fetched)
	set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${debian_root}/.fetched)
	file(GLOB klibc_tools ${debian_root}/usr/lib/klibc/bin/*)
	file(GLOB klibc_library ${debian_root}/lib/klibc-*.so)
	# klibc's tools in /bin and its library in /lib (the flash root holds them too).
	set(klibc_text "dir bin 0755 0 0\ndir lib 0755 0 0\n")
	foreach(tool ${klibc_tools})
		get_filename_component(name ${tool} NAME)
		string(APPEND klibc_text "file bin/${name} ${tool} 0755 0 0\n")
	endforeach()
	foreach(library ${klibc_library})
		get_filename_component(name ${library} NAME)
		string(APPEND klibc_text "file lib/${name} ${library} 0755 0 0\n")
	endforeach()
	# klibc_payload(<image> <init> [<more text> <its files>]): klibc's tools and library,
	# init as /init.
	function(klibc_payload image init)
		set(more ${ARGN})
		set(more_text)
		if(more)
			list(POP_FRONT more more_text)
		endif()
		image_payload(${image} "${klibc_text}${more_text}file init ${init} 0755 0 0\n"
			${init} ${klibc_tools} ${klibc_library} ${more})
	endfunction()
	klibc_payload(vemlo-debian ${usr_dir}/init/debian/klibc-init)
	# vemlo-debian-firmware.elf: the fw_test module's requests over firmware files in the
	# image, with a shell script as the hotplug helper.
	set(fw ${CMAKE_CURRENT_BINARY_DIR}/firmware)
	file(WRITE ${fw}/plain "plain\n")
	file(WRITE ${fw}/update "update\n")
	file(WRITE ${fw}/release "release\n")
	file(WRITE ${fw}/custom "custom\n")
	file(WRITE ${fw}/empty "")
	file(WRITE ${fw}/after-empty "after empty\n")
	string(REPEAT "0123456789" 500 agent_image)
	file(WRITE ${fw}/agent "${agent_image}")
	string(CONCAT firmware_text "${module_tree_text}dir sbin 0755 0 0\n"
		"file sbin/hotplug ${usr_dir}/init/debian/firmware-hotplug 0755 0 0\n"
		"dir lib/firmware 0755 0 0\ndir lib/firmware/updates 0755 0 0\n"
		"dir lib/firmware/3.18.43 0755 0 0\ndir lib/firmware/sub 0755 0 0\n"
		"file lib/firmware/plain.bin ${fw}/plain 0644 0 0\n"
		"file lib/firmware/both.bin ${fw}/plain 0644 0 0\n"
		"file lib/firmware/updates/both.bin ${fw}/update 0644 0 0\n"
		"file lib/firmware/rel.bin ${fw}/plain 0644 0 0\n"
		"file lib/firmware/3.18.43/rel.bin ${fw}/release 0644 0 0\n"
		"file lib/firmware/custom.bin ${fw}/plain 0644 0 0\n"
		"file lib/firmware/updates/empty.bin ${fw}/empty 0644 0 0\n"
		"file lib/firmware/empty.bin ${fw}/after-empty 0644 0 0\n"
		"file lib/firmware/sub/nested.bin ${fw}/release 0644 0 0\n"
		"dir opt 0755 0 0\ndir opt/fw 0755 0 0\nfile opt/fw/custom.bin ${fw}/custom 0644 0 0\n"
		"dir etc 0755 0 0\nfile etc/secret ${fw}/plain 0600 0 0\n"
		"dir srv 0755 0 0\nfile srv/agent.bin ${fw}/agent 0644 0 0\n")
	klibc_payload(vemlo-debian-firmware ${usr_dir}/init/debian/firmware-init "${firmware_text}"
		${usr_dir}/init/debian/firmware-hotplug ${module_tree_files})
	# vemlo-shell.elf's shell also finds /proc mounted and the null and zero devices.
	string(CONCAT shell_text "${console_text}dir proc 0555 0 0\n"
		"nod dev/null 0666 0 0 c 1 3\nnod dev/zero 0666 0 0 c 1 5\n")
	klibc_payload(vemlo-shell ${usr_dir}/init/debian/shell-init "${shell_text}"
		${console_files})

	string(CONCAT busybox_text "dir bin 0755 0 0\n"
		"file bin/busybox ${debian_root}/bin/busybox 0755 0 0\n"
		"file init ${usr_dir}/init/debian/busybox-init 0755 0 0\n")
	image_payload(vemlo-debian-busybox "${busybox_text}" ${usr_dir}/init/debian/busybox-init
		${debian_root}/bin/busybox)
	# vemlo-debian-modules.elf: busybox's insmod, lsmod and rmmod and klibc's insmod on the
	# test modules.
	string(CONCAT modules_text "dir bin 0755 0 0\n"
		"file bin/busybox ${debian_root}/bin/busybox 0755 0 0\n"
		"file bin/insmod ${debian_root}/usr/lib/klibc/bin/insmod 0755 0 0\n"
		"${module_tree_text}")
	foreach(library ${klibc_library})
		get_filename_component(name ${library} NAME)
		string(APPEND modules_text "file lib/${name} ${library} 0755 0 0\n")
	endforeach()
	string(APPEND modules_text "file init ${usr_dir}/init/debian/modules-init 0755 0 0\n")
	image_payload(vemlo-debian-modules "${modules_text}" ${usr_dir}/init/debian/modules-init
		${debian_root}/bin/busybox ${klibc_library} ${module_tree_files})
	# vemlo-debian-crashlog.elf: the crash log across warm resets, oopses from a test module.
	string(CONCAT crashlog_text "dir bin 0755 0 0\n"
		"file bin/busybox ${debian_root}/bin/busybox 0755 0 0\n" "${module_tree_text}"
		"file init ${usr_dir}/init/debian/crashlog-init 0755 0 0\n")
	image_payload(vemlo-debian-crashlog "${crashlog_text}" ${usr_dir}/init/debian/crashlog-init
		${debian_root}/bin/busybox ${module_tree_files})
	# vemlo-debian-syslog.elf: busybox's syslogd and logger talk over the UNIX datagram
	# socket /dev/log.
	string(CONCAT syslog_text "dir bin 0755 0 0\n"
		"file bin/busybox ${debian_root}/bin/busybox 0755 0 0\n"
		"file init ${usr_dir}/init/debian/syslog-init 0755 0 0\n")
	image_payload(vemlo-debian-syslog "${syslog_text}" ${usr_dir}/init/debian/syslog-init
		${debian_root}/bin/busybox)

	# vemlo-debian-procps.elf: procps's programs, dynamically linked against glibc, with the
	# dynamic linker and the libraries their NEEDED entries reach (the fetch lists them) in
	# /lib/mipsel-linux-gnu, and busybox for the script.
	if(EXISTS ${debian_root}/.procps-files)
		# procps's programs and libraries (procps_files_text).
		file(STRINGS ${debian_root}/.procps-files procps_files)
		string(CONCAT procps_files_text "dir bin 0755 0 0\ndir sbin 0755 0 0\n"
			"dir usr 0755 0 0\ndir usr/bin 0755 0 0\ndir lib 0755 0 0\n"
			"dir lib/mipsel-linux-gnu 0755 0 0\n"
			"slink lib/ld.so.1 mipsel-linux-gnu/ld.so.1 0777 0 0\n")
		set(procps_files_hosts)
		foreach(line ${procps_files})
			separate_arguments(pair UNIX_COMMAND "${line}")
			list(GET pair 0 place)
			list(GET pair 1 host)
			string(APPEND procps_files_text "file ${place} ${host} 0755 0 0\n")
			list(APPEND procps_files_hosts ${host})
		endforeach()
		# top sets up its terminal even in batch mode, as the "dumb" terminal.
		set(dumb_terminal ${debian_root}/lib/terminfo/d/dumb)
		if(EXISTS ${dumb_terminal})
			string(APPEND procps_files_text "dir lib/terminfo 0755 0 0\n"
				"dir lib/terminfo/d 0755 0 0\n"
				"file lib/terminfo/d/dumb ${dumb_terminal} 0644 0 0\n")
			list(APPEND procps_files_hosts ${dumb_terminal})
		endif()
		string(CONCAT procps_text "${procps_files_text}"
			"file bin/busybox ${debian_root}/bin/busybox 0755 0 0\n"
			"file init ${usr_dir}/init/debian/procps-init 0755 0 0\n")
		image_payload(vemlo-debian-procps "${procps_text}" ${procps_files_hosts}
			${usr_dir}/init/debian/procps-init ${debian_root}/bin/busybox)
	endif()
	# vemlo-debian-strace.elf: the procps image's programs and libraries with strace beside
	# them, and its own script.
	if(EXISTS ${debian_root}/.procps-files AND EXISTS ${debian_root}/.strace-files)
		procps_image_with(strace ${debian_root}/.strace-files)
		string(APPEND strace_text "file bin/busybox ${debian_root}/bin/busybox 0755 0 0\n"
			"file init ${usr_dir}/init/debian/strace-init 0755 0 0\n")
		image_payload(vemlo-debian-strace "${strace_text}" ${strace_files_hosts}
			${usr_dir}/init/debian/strace-init ${debian_root}/bin/busybox)
	endif()
	# vemlo-debian-stress-ng.elf: the procps image's programs and libraries with stress-ng
	# and the libraries it needs beside them, the clone program of the test programs, and its
	# own script.
	if(EXISTS ${debian_root}/.procps-files AND EXISTS ${debian_root}/.stress-ng-files)
		procps_image_with(stress_ng ${debian_root}/.stress-ng-files)
		string(APPEND stress_ng_text "file bin/busybox ${debian_root}/bin/busybox 0755 0 0\n"
			"dir tests 0755 0 0\n"
			"file tests/clone_flags ${CMAKE_CURRENT_BINARY_DIR}/clone_flags.elf 0755 0 0\n"
			"file init ${usr_dir}/init/debian/stress-ng-init 0755 0 0\n")
		image_payload(vemlo-debian-stress-ng "${stress_ng_text}" ${stress_ng_files_hosts}
			${usr_dir}/init/debian/stress-ng-init ${debian_root}/bin/busybox
			${CMAKE_CURRENT_BINARY_DIR}/clone_flags.elf usr_clone_flags)
		# vemlo-debian-stress-ng-sockpair.elf: the same programs with a script of its own,
		# the socket-pair stressor in the free memory of a 16 MiB board.
		set(stress_ng_sockpair_init ${usr_dir}/init/debian/stress-ng-sockpair-init)
		string(REPLACE "file init ${usr_dir}/init/debian/stress-ng-init"
			"file init ${stress_ng_sockpair_init}" stress_ng_sockpair_text "${stress_ng_text}")
		image_payload(vemlo-debian-stress-ng-sockpair "${stress_ng_sockpair_text}"
			${stress_ng_files_hosts} ${stress_ng_sockpair_init} ${debian_root}/bin/busybox
			${CMAKE_CURRENT_BINARY_DIR}/clone_flags.elf usr_clone_flags)
	endif()
	# vemlo-debian-ipc.elf: the procps image's programs and libraries with util-linux's
	# ipcmk, ipcs and ipcrm beside them, and its own script.
	if(EXISTS ${debian_root}/.procps-files AND EXISTS ${debian_root}/.ipc-files)
		procps_image_with(ipc ${debian_root}/.ipc-files)
		string(APPEND ipc_text "file bin/busybox ${debian_root}/bin/busybox 0755 0 0\n"
			"file init ${usr_dir}/init/debian/ipc-init 0755 0 0\n")
		image_payload(vemlo-debian-ipc "${ipc_text}" ${ipc_files_hosts}
			${usr_dir}/init/debian/ipc-init ${debian_root}/bin/busybox)
	endif()
	# vemlo-debian-kmod.elf: the procps image's programs and libraries with kmod and the
	# libraries it needs beside them, kmod's names in /sbin, the test modules with their
	# indexes, and its own script.
	if(EXISTS ${debian_root}/.procps-files AND EXISTS ${debian_root}/.kmod-files)
		procps_image_with(kmod ${debian_root}/.kmod-files)
		string(REPLACE "dir lib 0755 0 0\n" "" kmod_tree_text "${module_tree_text}")
		string(APPEND kmod_text "file bin/busybox ${debian_root}/bin/busybox 0755 0 0\n"
			"${kmod_tree_text}")
		foreach(name insmod lsmod rmmod modinfo modprobe)
			string(APPEND kmod_text "slink sbin/${name} /bin/kmod 0777 0 0\n")
		endforeach()
		string(APPEND kmod_text "file init ${usr_dir}/init/debian/kmod-init 0755 0 0\n")
		image_payload(vemlo-debian-kmod "${kmod_text}" ${kmod_files_hosts}
			${usr_dir}/init/debian/kmod-init ${debian_root}/bin/busybox ${module_tree_files})
	endif()
	# vemlo-debian-watchdog.elf: the procps image's programs and libraries with util-linux's
	# wdctl beside them, the test modules, and its own script.
	if(EXISTS ${debian_root}/.procps-files AND EXISTS ${debian_root}/.watchdog-files)
		procps_image_with(watchdog ${debian_root}/.watchdog-files)
		string(REPLACE "dir lib 0755 0 0\n" "" watchdog_tree_text "${module_tree_text}")
		string(APPEND watchdog_text "file bin/busybox ${debian_root}/bin/busybox 0755 0 0\n"
			"${watchdog_tree_text}" "file init ${usr_dir}/init/debian/watchdog-init 0755 0 0\n")
		image_payload(vemlo-debian-watchdog "${watchdog_text}" ${watchdog_files_hosts}
			${usr_dir}/init/debian/watchdog-init ${debian_root}/bin/busybox ${module_tree_files})
	endif()
	# vemlo-debian-pci.elf: busybox drives the PCI test function's driver module, and
	# pciutils's lspci (with the procps image's libraries and its own) lists the bus.
	set(pci_text "dir bin 0755 0 0\n")
	set(pci_hosts)
	set(pci_tree_text "${module_tree_text}")
	if(EXISTS ${debian_root}/.procps-files AND EXISTS ${debian_root}/.pciutils-files)
		procps_image_with(pciutils ${debian_root}/.pciutils-files)
		set(pci_text "${pciutils_text}")
		string(REPLACE "dir lib 0755 0 0\n" "" pci_tree_text "${module_tree_text}")
		set(pci_hosts ${pciutils_files_hosts})
	endif()
	string(APPEND pci_text "file bin/busybox ${debian_root}/bin/busybox 0755 0 0\n"
		"${pci_tree_text}" "file init ${usr_dir}/init/debian/pci-init 0755 0 0\n"
		"dir tests 0755 0 0\n"
		"file tests/pci_files ${CMAKE_CURRENT_BINARY_DIR}/pci_files.elf 0755 0 0\n")
	# The checks a boot word pcitest=NAME runs instead of the listing.
	set(pci_checks)
	foreach(check files remove align slots rom reset bench quirks dump)
		set(script ${usr_dir}/../tests/system/pci/pci-${check})
		string(APPEND pci_text "file bin/pci-${check} ${script} 0755 0 0\n")
		list(APPEND pci_checks ${script})
	endforeach()
	image_payload(vemlo-debian-pci "${pci_text}" ${usr_dir}/init/debian/pci-init
		${debian_root}/bin/busybox ${module_tree_files} ${pci_hosts} ${pci_checks}
		${CMAKE_CURRENT_BINARY_DIR}/pci_files.elf usr_pci_files)
	foreach(check files remove align slots rom reset bench quirks dump)
		image_payload_of(vemlo-debian-pci-${check} vemlo-debian-pci)
	endforeach()
	# vemlo-debian-iproute2.elf: the procps image's programs and libraries with iproute2's
	# ip, tc and bridge and the libraries they need beside them, and its own script.
	if(EXISTS ${debian_root}/.procps-files AND EXISTS ${debian_root}/.iproute2-files)
		procps_image_with(iproute2 ${debian_root}/.iproute2-files)
		string(APPEND iproute2_text "file bin/busybox ${debian_root}/bin/busybox 0755 0 0\n"
			"file init ${usr_dir}/init/debian/iproute2-init 0755 0 0\n")
		image_payload(vemlo-debian-iproute2 "${iproute2_text}" ${iproute2_files_hosts}
			${usr_dir}/init/debian/iproute2-init ${debian_root}/bin/busybox)
		# vemlo-debian-tc.elf: the same programs with a script of Debian's tc against the
		# filter and action cores, and a module loader that logs its arguments and fails.
		set(tc_init ${usr_dir}/../tests/system/net/tc_filters_init)
		set(tc_modprobe ${usr_dir}/../tests/system/net/tc_modprobe)
		string(REPLACE "file init ${usr_dir}/init/debian/iproute2-init" "file init ${tc_init}"
			tc_text "${iproute2_text}")
		string(APPEND tc_text "file sbin/modprobe ${tc_modprobe} 0755 0 0\n")
		image_payload(vemlo-debian-tc "${tc_text}" ${iproute2_files_hosts} ${tc_init}
			${tc_modprobe} ${debian_root}/bin/busybox)
		# vemlo-tulip-peer.elf: the same programs with the packet-socket tool, the quiet
		# sender and the link watcher, and a shell on the console that a host peer's test drives
		# (tests/system/tulip/filter.py).
		set(tulip_shell ${usr_dir}/../tests/system/tulip/board-shell)
		string(REPLACE "file init ${usr_dir}/init/debian/iproute2-init" "file init ${tulip_shell}"
			tulip_peer_text "${iproute2_text}")
		set(bridge_stp ${usr_dir}/../tests/system/bridge/bridge-stp)
		string(APPEND tulip_peer_text "dir tests 0755 0 0\n"
			"file sbin/bridge-stp ${bridge_stp} 0755 0 0\n"
			"file tests/br_tool ${CMAKE_CURRENT_BINARY_DIR}/br_tool.elf 0755 0 0\n"
			"file tests/packet_tool ${CMAKE_CURRENT_BINARY_DIR}/packet_tool.elf 0755 0 0\n"
			"file tests/packet_tx_ring ${CMAKE_CURRENT_BINARY_DIR}/packet_tx_ring.elf 0755 0 0\n"
			"file tests/quiet_sender ${CMAKE_CURRENT_BINARY_DIR}/quiet_sender.elf 0755 0 0\n"
			"file tests/link_watch ${CMAKE_CURRENT_BINARY_DIR}/link_watch.elf 0755 0 0\n"
			"file tests/ip_options ${CMAKE_CURRENT_BINARY_DIR}/ip_options.elf 0755 0 0\n"
			"file tests/mc6_member ${CMAKE_CURRENT_BINARY_DIR}/mc6_member.elf 0755 0 0\n"
			"file tests/mc_member ${CMAKE_CURRENT_BINARY_DIR}/mc_member.elf 0755 0 0\n"
			"file tests/mr6_daemon ${CMAKE_CURRENT_BINARY_DIR}/mr6_daemon.elf 0755 0 0\n"
			"file tests/mr_daemon ${CMAKE_CURRENT_BINARY_DIR}/mr_daemon.elf 0755 0 0\n"
			"file tests/raw_tool ${CMAKE_CURRENT_BINARY_DIR}/raw_tool.elf 0755 0 0\n"
			"file tests/udp_tool ${CMAKE_CURRENT_BINARY_DIR}/udp_tool.elf 0755 0 0\n"
			"file tests/tcp_tool ${CMAKE_CURRENT_BINARY_DIR}/tcp_tool.elf 0755 0 0\n"
			"file tests/udp6_send ${CMAKE_CURRENT_BINARY_DIR}/udp6_send.elf 0755 0 0\n"
			"file tests/tcp6_echo ${CMAKE_CURRENT_BINARY_DIR}/tcp6_echo.elf 0755 0 0\n"
			"file tests/anycast6_join ${CMAKE_CURRENT_BINARY_DIR}/anycast6_join.elf 0755 0 0\n"
			"file tests/sock6_options ${CMAKE_CURRENT_BINARY_DIR}/sock6_options.elf 0755 0 0\n"
			"file tests/xfrm_peer ${CMAKE_CURRENT_BINARY_DIR}/xfrm_peer.elf 0755 0 0\n")
		# Debian's tcpdump and dropbear with their libraries, for the capture and remote
		# login tests; a library an earlier list placed is not placed twice.
		set(peer_extra_hosts)
		if(EXISTS ${debian_root}/.dropbear-files)
			string(APPEND tulip_peer_text "dir usr/sbin 0755 0 0\n")
		endif()
		foreach(extra_list .tcpdump-files .dropbear-files)
			if(NOT EXISTS ${debian_root}/${extra_list})
				continue()
			endif()
			file(STRINGS ${debian_root}/${extra_list} extra_lines)
			foreach(line ${extra_lines})
				separate_arguments(pair UNIX_COMMAND "${line}")
				list(GET pair 0 place)
				list(GET pair 1 host)
				string(FIND "${tulip_peer_text}" "file ${place} " placed)
				if(placed EQUAL -1)
					string(APPEND tulip_peer_text "file ${place} ${host} 0755 0 0\n")
					list(APPEND peer_extra_hosts ${host})
				endif()
			endforeach()
		endforeach()
		image_payload(vemlo-tulip-peer "${tulip_peer_text}" ${iproute2_files_hosts} ${peer_extra_hosts}
			${tulip_shell} ${bridge_stp} ${debian_root}/bin/busybox
			${CMAKE_CURRENT_BINARY_DIR}/br_tool.elf usr_br_tool
			${CMAKE_CURRENT_BINARY_DIR}/packet_tool.elf usr_packet_tool
			${CMAKE_CURRENT_BINARY_DIR}/packet_tx_ring.elf usr_packet_tx_ring
			${CMAKE_CURRENT_BINARY_DIR}/quiet_sender.elf usr_quiet_sender
			${CMAKE_CURRENT_BINARY_DIR}/link_watch.elf usr_link_watch
			${CMAKE_CURRENT_BINARY_DIR}/ip_options.elf usr_ip_options
			${CMAKE_CURRENT_BINARY_DIR}/mc6_member.elf usr_mc6_member
			${CMAKE_CURRENT_BINARY_DIR}/mc_member.elf usr_mc_member
			${CMAKE_CURRENT_BINARY_DIR}/mr6_daemon.elf usr_mr6_daemon
			${CMAKE_CURRENT_BINARY_DIR}/mr_daemon.elf usr_mr_daemon
			${CMAKE_CURRENT_BINARY_DIR}/raw_tool.elf usr_raw_tool
			${CMAKE_CURRENT_BINARY_DIR}/udp_tool.elf usr_udp_tool
			${CMAKE_CURRENT_BINARY_DIR}/tcp_tool.elf usr_tcp_tool
			${CMAKE_CURRENT_BINARY_DIR}/udp6_send.elf usr_udp6_send
			${CMAKE_CURRENT_BINARY_DIR}/tcp6_echo.elf usr_tcp6_echo
			${CMAKE_CURRENT_BINARY_DIR}/anycast6_join.elf usr_anycast6_join
			${CMAKE_CURRENT_BINARY_DIR}/sock6_options.elf usr_sock6_options
			${CMAKE_CURRENT_BINARY_DIR}/xfrm_peer.elf usr_xfrm_peer)
		image_payload_of(vemlo-tulip-peer-xfrm vemlo-tulip-peer)
	endif()
endif()

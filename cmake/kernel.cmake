# The kernel image (cross half). Every kernel folder lists its sources in a sources.cmake
# of its own: `kernel_sources` for the image, `kernel_test_sources` for its in-kernel test
# cases. Two images are linked from the same objects: vemlo.elf, the real one, and
# vemlo-test.elf, which adds the test cases and their runner.
set(kernel_sources)
set(kernel_test_sources)
# The folders in start-up order. Init functions of one level run in link order, and the
# objects are linked in the order of this list (then in the order of each sources.cmake), so
# a folder's place here decides when its init functions run within their level: for
# example drivers/base makes /sys/kernel before fs/debugfs puts its "debug" directory in it
# (both at the "core" level), and net/ipv6/offload registers its packet offload before
# net/ipv4/offload so that IPv4's, found first in the newest-first list, costs IPv4 packets
# no extra step. A new folder goes where its init functions must run.
set(kernel_folders_in_start_up_order
	arch/mips arch/mips/mm init
	kernel kernel/irq kernel/locking kernel/printk kernel/params kernel/ktest kernel/time
	kernel/sched kernel/workqueue kernel/power kernel/futex
	mm mm/boot mm/page_alloc mm/slab mm/vmalloc mm/dmapool mm/scatterlist mm/percpu mm/rmap mm/mmap mm/memory
	mm/mprotect mm/mlock mm/filemap mm/writeback mm/shmem mm/swap
	mm/list_lru mm/workingset mm/reclaim mm/kswapd mm/oom
	crypto security ipc
	fs fs/notify fs/eventpoll fs/event_files fs/locks
	fs/squashfs fs/jffs2 fs/overlayfs fs/devpts drivers/tty fs/kernfs fs/sysfs fs/proc
	drivers/base drivers/pci arch/mips/pci block fs/debugfs drivers/amba drivers/gpio drivers/char
	drivers/mtd drivers/block drivers/tty/serial drivers/clk drivers/leds drivers/md drivers/phy
	drivers/rtc drivers/spi drivers/usb/host drivers/video drivers/watchdog
	net net/core net/core/offload net/netfilter net/netlink net/ethernet net/llc net/802 net/sched
	net/sched/cls net/sched/act drivers/net drivers/net/tulip net/unix net/packet
	net/ipv4 net/ipv4/fib net/ipv4/route net/ipv4/addr net/ipv4/arp net/ipv4/icmp
	net/ipv4/sockopt net/udp net/ipv4/udp net/ipv4/frag net/ipv4/raw net/ipv4/ping net/ipv4/igmp net/ipv4/mroute
	net/ipv4/tunnel net/ipv4/netfilter net/ipv6/offload net/ipv4/offload net/ipv4/xfrm
	net/tcp/conn net/tcp net/tcp/input net/tcp/output net/tcp/family net/ipv4/tcp net/tcp/calls
	net/tcp/sack net/tcp/recovery net/tcp/cubic net/tcp/metrics net/tcp/syncookies net/tcp/fastopen
	net/ipv6 net/ipv6/route net/ipv6/addrconf net/ipv6/icmp net/ipv6/mcast net/ipv6/ndisc
	net/ipv6/anycast net/ipv6/forward net/ipv6/mroute net/ipv6/rules
	net/ipv6/proc net/ipv6/tcp net/8021q net/bridge net/wireless net/xfrm/db net/xfrm/paths net/xfrm
	net/xfrm/testing net/ipv6/xfrm net/ipv6/netfilter)
foreach(dir ${kernel_folders_in_start_up_order})
	include(${PROJECT_SOURCE_DIR}/${dir}/sources.cmake)
endforeach()
# The library has no init functions of its own; it links after every folder above.
include(${PROJECT_SOURCE_DIR}/lib/sources.cmake)
list(APPEND kernel_sources ${kernel_lib_sources})
list(APPEND kernel_test_sources ${kernel_lib_test_sources})

set(kernel_linker_script ${PROJECT_SOURCE_DIR}/arch/mips/kernel/vemlo.ld)
find_program(LD_LLD ld.lld REQUIRED)
# Each function and object has a section of its own and the link keeps only what is reached
# from the entry and the kept tables (initcalls, tests, parameters, exports): a service no
# caller of this image uses costs no memory on the board. Identical functions whose address
# nothing takes are kept once (--icf=safe, by the compiler's address-significance tables),
# and a string that ends another is kept inside it (-O2).
set(CMAKE_CXX_LINK_EXECUTABLE
	"${LD_LLD} -m elf32ltsmip -static --gc-sections --icf=safe -O2 --build-id=sha1 -T ${kernel_linker_script} <OBJECTS> -o <TARGET>")

function(kernel_objects name)
	add_library(${name} OBJECT ${ARGN})
	target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include
		${PROJECT_SOURCE_DIR}/arch/mips/include)
	# The compiler must not turn loops into calls of library functions it assumes, nor
	# guard statics with a runtime the kernel does not have; gdb needs DWARF 4. Nothing
	# walks frame pointers (call traces scan the stack for return addresses), so $fp is
	# an ordinary register and leaf functions need no frame. Intrusive lists let a list
	# head stand in for an element (a queue head read as a buffer), which type-based alias
	# analysis would assume never happens.
	target_compile_options(${name} PRIVATE -fno-builtin -fno-stack-protector
		-fno-threadsafe-statics -fno-strict-aliasing -gdwarf-4 -fomit-frame-pointer
		-ffunction-sections -fdata-sections)
	# A call that ends a function becomes a jump: one frame and one return fewer per
	# continuation on the packet paths. The compiler only turns calls to symbols it knows
	# are bound inside the image into jumps, so every symbol is hidden, declarations too:
	# the image is linked statically and exports through its own tables, so the visibility
	# changes nothing else. A call trace loses the frames of functions that ended in a
	# jump, as it does for inlined ones.
	target_compile_options(${name} PRIVATE "SHELL:-mllvm -mips-tail-calls" -fvisibility=hidden
		"SHELL:-Xclang -fapply-global-visibility-to-externs")
	# Without a profile, the inliner takes a call in a block it guesses to run rarely (one
	# behind an unlikely branch, or after a retry loop) for cold and inlines only the
	# smallest callees there; on the packet paths that left small helpers (skb_push, the
	# header sums) as calls. Every call site gets the same threshold.
	target_compile_options(${name} PRIVATE "SHELL:-mllvm -cold-callsite-rel-freq=0")
	# The lock annotations (kernel/locking/thread_safety.h) are checked on every build.
	target_compile_options(${name} PRIVATE -Wthread-safety -Werror=thread-safety)
	# Warnings name source files from the tree's root, so that a log reads the same on
	# every machine: the absolute path, and the relative one a compiler cache may pass.
	file(RELATIVE_PATH from_build ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
	string(REGEX REPLACE "/$" "" from_build "${from_build}")
	target_compile_options(${name} PRIVATE -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=
		-fmacro-prefix-map=${from_build}/=)
endfunction()

# Code off the measured paths is compiled for size; the files on them are listed in
# kernel_speed_sources.cmake, with what earns a file its place there.
include(${CMAKE_CURRENT_LIST_DIR}/kernel_speed_sources.cmake)
set(kernel_relative_sources)
foreach(source ${kernel_sources})
	set(relative ${source})
	string(FIND "${source}" "${PROJECT_SOURCE_DIR}/" in_tree)
	if(in_tree EQUAL 0)
		file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
	endif()
	list(APPEND kernel_relative_sources ${relative})
	if(NOT relative IN_LIST kernel_speed_sources)
		set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS -Oz)
	else()
		# The list wins over a folder that compiles all its files for size.
		get_source_file_property(options ${source} COMPILE_OPTIONS)
		if(options)
			list(REMOVE_ITEM options -Os -Oz)
			set_property(SOURCE ${source} PROPERTY COMPILE_OPTIONS ${options})
		endif()
	endif()
endforeach()
# A renamed or removed file would otherwise leave the list silently.
foreach(source ${kernel_speed_sources})
	if(NOT source IN_LIST kernel_relative_sources)
		message(WARNING "kernel_speed_sources.cmake lists ${source}, which is not a kernel source")
	endif()
endforeach()
kernel_objects(kernel_image_objects ${kernel_sources})
kernel_objects(kernel_test_objects ${ktest_sources} ${kernel_test_sources})
kernel_objects(kernel_no_test_objects ${ktest_absent_sources})
# The lock analysis at work, for kernel.lock_analysis_refuses_unlocked_accesses: built on
# demand only, the first must build and the second must fail with the analysis' errors.
kernel_objects(lock_analysis_holds
	${PROJECT_SOURCE_DIR}/tests/system/kernel/lock_analysis/holds.cpp)
kernel_objects(lock_analysis_forgets
	${PROJECT_SOURCE_DIR}/tests/system/kernel/lock_analysis/forgets.cpp)
set_target_properties(lock_analysis_holds lock_analysis_forgets PROPERTIES EXCLUDE_FROM_ALL TRUE)

# kernel_image(<name> [TESTS] [APPEND <words>]): links <name>.elf from the kernel's objects
# and a built-in command line of its own; TESTS adds the in-kernel cases and their runner
# (without it, runners that run nothing), APPEND adds words to the built-in command line.
set(kernel_cmdline_source ${PROJECT_SOURCE_DIR}/arch/mips/kernel/cmdline_builtin.cpp)
function(kernel_image name)
	cmake_parse_arguments(PARSE_ARGV 1 arg "TESTS" "APPEND" "")
	kernel_objects(${name}_cmdline ${kernel_cmdline_source})
	if(arg_APPEND)
		target_compile_definitions(${name}_cmdline PRIVATE "CMDLINE_APPEND=\" ${arg_APPEND}\"")
	endif()
	set(objects $<TARGET_OBJECTS:kernel_image_objects> $<TARGET_OBJECTS:${name}_cmdline>)
	if(arg_TESTS)
		list(APPEND objects $<TARGET_OBJECTS:kernel_test_objects>)
	else()
		list(APPEND objects $<TARGET_OBJECTS:kernel_no_test_objects>)
	endif()
	add_executable(${name} ${objects})
	set_target_properties(${name} PROPERTIES OUTPUT_NAME ${name}.elf LINKER_LANGUAGE CXX
		LINK_DEPENDS ${kernel_linker_script})
endfunction()

kernel_image(vemlo)
kernel_image(vemlo-test TESTS)
# Boots that show the command-line options at work.
kernel_image(vemlo-mem8m APPEND "mem=8M")
kernel_image(vemlo-nomem APPEND "mem=0")
kernel_image(vemlo-kernelcore APPEND "kernelcore=8M")
kernel_image(vemlo-lpj APPEND "lpj=1000000")
kernel_image(vemlo-elevator-noop APPEND "elevator=noop")
kernel_image(vemlo-uhash-entries APPEND "uhash_entries=1000")
kernel_image(vemlo-thash-entries APPEND "thash_entries=5000")
# CUBIC's parameters from the command line, checked by a suite of the test cases.
kernel_image(vemlo-test-cubic-options TESTS
	APPEND "tcp_cubic.beta=800 tcp_cubic.hystart=0 tcp_cubic.initial_ssthresh=50 tcp_cubic.bic_scale=0")
# IPv6 switched off from the command line, checked by a suite of the test cases.
kernel_image(vemlo-test-ipv6-disabled TESTS APPEND "ipv6.disable=1")
# The test image whose first program is the test init of its initial file system, and the
# images that run Debian's programs (their payloads: usr/init/initramfs.cmake).
kernel_image(vemlo-test-init TESTS APPEND "rdinit=/sbin/test-init")
# Roots named by partition UUID on the test disk's built-in images (usr/init/tdisk_images.cmake).
kernel_image(vemlo-partuuid-mbr TESTS APPEND "tdisk=image=mbr root=PARTUUID=0000002a-02")
kernel_image(vemlo-partuuid-offset TESTS
	APPEND "tdisk=image=mbr root=PARTUUID=0000002A-01/PARTNROFF=1")
kernel_image(vemlo-partuuid-gpt TESTS
	APPEND "tdisk=image=gpt root=PARTUUID=6B0D3C5E-8A47-4F31-9C2E-1D5A7B9E0F24")
kernel_image(vemlo-partuuid-empty TESTS APPEND "tdisk=image=mbr root=PARTUUID= rootwait")
# Swap on the test image's RAM disk, the swap program alone as the first program.
kernel_image(vemlo-swap-test TESTS APPEND "rdinit=/tests/swap_areas swapram=68%")
# Pseudo-terminal pairs against the board's memory: that program alone as the first program.
kernel_image(vemlo-pty-memory APPEND "rdinit=/tests/pty_memory")
# A relay channel of a test module: its program alone as the first program.
kernel_image(vemlo-relay APPEND "rdinit=/tests/relay_channel")
# Send buffers against the board's memory: that program alone as the first program.
kernel_image(vemlo-send-memory APPEND "rdinit=/tests/send_memory")
# The watchdog program alone as the first program, on a board with the test watchdog.
kernel_image(vemlo-watchdog APPEND "rdinit=/tests/watchdog_device")
# The LED program alone as the first program, its pins traced by the board.
kernel_image(vemlo-leds APPEND "rdinit=/tests/led_gpio")
# A crash whose core the host's debugger reads: its first program prints the core.
kernel_image(vemlo-core-gdb APPEND "rdinit=/tests/core_for_gdb")
kernel_image(vemlo-debian)
kernel_image(vemlo-debian-busybox)
kernel_image(vemlo-debian-crashlog)
# Debian's busybox on a RAM test disk with discard (usr/init/tdisk_images.cmake).
kernel_image(vemlo-debian-blockdev TESTS
	APPEND "tdisk=sectors=8192,discard_max=8,discard_granularity=4096,zeroes=1")
# Debian's busybox on multi-queue test disks: two on one tag set, one with two hardware
# queues, and four tag sets the layer refuses.
kernel_image(vemlo-debian-mq TESTS APPEND "tmq=depth=64,reserved=1,timeout=200,cache=1 tmq=share=0 tmq=hw=2,merge=1 tmq=depth=0 tmq=reserved=64 tmq=hw=0 tmq=depth=8,reserved=4294967295")
# Debian's sg3-utils, eject, ionice and setpriv on a RAM test disk with a write cache (and a
# second disk of a block size the driver refuses).
kernel_image(vemlo-debian-scsi TESTS APPEND "tdisk=sectors=8192,cache=1 tdisk=sectors=8,lbs=3")
kernel_image(vemlo-debian-syslog)
kernel_image(vemlo-debian-modules)
kernel_image(vemlo-debian-pci)
# The PCI image's payload with the boot word that picks a script of checks.
kernel_image(vemlo-debian-pci-files APPEND "pcitest=files")
kernel_image(vemlo-debian-pci-remove APPEND "pcitest=remove")
kernel_image(vemlo-debian-pci-align APPEND "pci=resource_alignment=21@0000:00:01.0 pcitest=align")
kernel_image(vemlo-debian-pci-slots APPEND "pcitest=slots")
kernel_image(vemlo-debian-pci-rom APPEND "pcitest=rom")
kernel_image(vemlo-debian-pci-reset APPEND "pcitest=reset")
kernel_image(vemlo-debian-pci-bench APPEND "pcitest=bench")
kernel_image(vemlo-debian-pci-dump APPEND "pcitest=dump")
kernel_image(vemlo-debian-pci-quirks APPEND "pcitest=quirks")
kernel_image(vemlo-debian-firmware)
kernel_image(vemlo-debian-kmod)
kernel_image(vemlo-debian-procps)
kernel_image(vemlo-debian-strace)
kernel_image(vemlo-debian-ipc)
kernel_image(vemlo-debian-iproute2)
# Debian's tc against the filter and action cores (tests/system/net/tc_filters_init).
kernel_image(vemlo-debian-tc)
kernel_image(vemlo-debian-stress-ng)
kernel_image(vemlo-debian-stress-ng-sockpair)
kernel_image(vemlo-debian-watchdog)
kernel_image(vemlo-tulip-peer)
# The same payload on the test image with the IPsec address plan installed at boot
# (net/xfrm/testing/plan.cpp), for tests against the host's own IPsec.
kernel_image(vemlo-tulip-peer-xfrm TESTS APPEND "xfrm_plan")
# What ./vemlo run boots: klibc's shell on the console when the Debian programs are there.
kernel_image(vemlo-shell)
# The start-up benchmark's image: its first program restarts the board at once.
kernel_image(vemlo-first-program APPEND "rdinit=/first-program")
# The kernel of the default flash image (usr/init/rootfs.cmake): nothing in its initial file
# system to run, so the root comes from the flash and its /sbin/init is the first program.
kernel_image(vemlo-flash APPEND "init=/sbin/init")

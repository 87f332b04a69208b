# The proc file system: the entry tree, the per-process directories, the system files and
# /proc/sys. Each group of files adds its own block below.

# The entry tree, the "proc" file system and its root, the per-process directories and
# files, the descriptor and namespace directories.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/generic.cpp
	${CMAKE_CURRENT_LIST_DIR}/inode.cpp
	${CMAKE_CURRENT_LIST_DIR}/root.cpp
	${CMAKE_CURRENT_LIST_DIR}/pid/base.cpp
	${CMAKE_CURRENT_LIST_DIR}/pid/pid_files.cpp
	${CMAKE_CURRENT_LIST_DIR}/pid/fd.cpp
	${CMAKE_CURRENT_LIST_DIR}/pid/namespaces.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/generic_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/root_bench.cpp)

# The process status files (stat, status, statm, maps, mount listings), the system files in
# the order of their start-up functions, /proc/kmsg and /proc/net.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/pid/array.cpp
	${CMAKE_CURRENT_LIST_DIR}/pid/task_mmu.cpp
	${CMAKE_CURRENT_LIST_DIR}/mounts.cpp
	${CMAKE_CURRENT_LIST_DIR}/cmdline.cpp
	${CMAKE_CURRENT_LIST_DIR}/cpuinfo.cpp
	${CMAKE_CURRENT_LIST_DIR}/devices.cpp
	${CMAKE_CURRENT_LIST_DIR}/interrupts.cpp
	${CMAKE_CURRENT_LIST_DIR}/loadavg.cpp
	${CMAKE_CURRENT_LIST_DIR}/meminfo.cpp
	${CMAKE_CURRENT_LIST_DIR}/stat.cpp
	${CMAKE_CURRENT_LIST_DIR}/uptime.cpp
	${CMAKE_CURRENT_LIST_DIR}/version.cpp
	${CMAKE_CURRENT_LIST_DIR}/softirqs.cpp
	${CMAKE_CURRENT_LIST_DIR}/kmsg.cpp
	${CMAKE_CURRENT_LIST_DIR}/filesystems.cpp
	${CMAKE_CURRENT_LIST_DIR}/proc_net.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/pid/array_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/pid/array_bench.cpp)

# The sysctl registry and /proc/sys.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/sysctl/sysctl_registry.cpp
	${CMAKE_CURRENT_LIST_DIR}/sysctl/sysctl_links.cpp
	${CMAKE_CURRENT_LIST_DIR}/sysctl/sysctl_tree.cpp
	${CMAKE_CURRENT_LIST_DIR}/sysctl/proc_sysctl.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/sysctl/sysctl_registry_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/sysctl/proc_sysctl_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/sysctl/sysctl_registry_bench.cpp)

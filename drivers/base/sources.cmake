# The driver model: kernel objects and uevents, devices, buses, drivers, classes and the
# platform bus. Each group of files adds its own block below.

# Buses, drivers and binding with deferred probing; classes; system subsystems, processor
# devices and syscore operations; the container bus; driver module links; start-up.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/bus.cpp
	${CMAKE_CURRENT_LIST_DIR}/bus_devices.cpp
	${CMAKE_CURRENT_LIST_DIR}/driver.cpp
	${CMAKE_CURRENT_LIST_DIR}/dd.cpp
	${CMAKE_CURRENT_LIST_DIR}/deferred.cpp
	${CMAKE_CURRENT_LIST_DIR}/bind.cpp
	${CMAKE_CURRENT_LIST_DIR}/class.cpp
	${CMAKE_CURRENT_LIST_DIR}/subsys.cpp
	${CMAKE_CURRENT_LIST_DIR}/cpu.cpp
	${CMAKE_CURRENT_LIST_DIR}/syscore.cpp
	${CMAKE_CURRENT_LIST_DIR}/container.cpp
	${CMAKE_CURRENT_LIST_DIR}/module_links.cpp
	${CMAKE_CURRENT_LIST_DIR}/topology.cpp
	${CMAKE_CURRENT_LIST_DIR}/property.cpp
	${CMAKE_CURRENT_LIST_DIR}/init.cpp
)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/bus_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/dd_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/class_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/dd_bench.cpp
)

# Kernel objects, sets and uevents; devices, their files, messages, hot-plug state and
# shutdown; managed resources; /sys/kernel.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/kobject.cpp
	${CMAKE_CURRENT_LIST_DIR}/kobject_attribute.cpp
	${CMAKE_CURRENT_LIST_DIR}/kobject_ns.cpp
	${CMAKE_CURRENT_LIST_DIR}/kobject_uevent.cpp
	${CMAKE_CURRENT_LIST_DIR}/kset.cpp
	${CMAKE_CURRENT_LIST_DIR}/core.cpp
	${CMAKE_CURRENT_LIST_DIR}/device_files.cpp
	${CMAKE_CURRENT_LIST_DIR}/device_create.cpp
	${CMAKE_CURRENT_LIST_DIR}/device_move.cpp
	${CMAKE_CURRENT_LIST_DIR}/device_hotplug.cpp
	${CMAKE_CURRENT_LIST_DIR}/device_shutdown.cpp
	${CMAKE_CURRENT_LIST_DIR}/dev_printk.cpp
	${CMAKE_CURRENT_LIST_DIR}/devres.cpp
	${CMAKE_CURRENT_LIST_DIR}/kernel_sysfs.cpp
)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/kobject_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/kobject_uevent_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/core_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/device_files_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/device_hotplug_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/devres_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/misuse_test.cpp
)

# The platform bus: its devices, drivers, resource lookup and early drivers.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/platform.cpp
	${CMAKE_CURRENT_LIST_DIR}/platform_driver.cpp
	${CMAKE_CURRENT_LIST_DIR}/platform_resources.cpp
	${CMAKE_CURRENT_LIST_DIR}/platform_early.cpp
)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/platform_test.cpp
)

# What the device model and its users get while the network layer and per-device coherent
# memory are not built.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/net_none.cpp
	${CMAKE_CURRENT_LIST_DIR}/dma_coherent_none.cpp
)

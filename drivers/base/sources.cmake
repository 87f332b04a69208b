# The driver model: kernel objects and uevents, devices, buses, drivers, classes and the
# platform bus. Each group of files adds its own block below.

# Buses, drivers and binding with deferred probing; classes; system subsystems, processor
# devices and syscore operations; the container bus; driver module links; start-up.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/driver/bus.cpp
	${CMAKE_CURRENT_LIST_DIR}/driver/bus_devices.cpp
	${CMAKE_CURRENT_LIST_DIR}/driver/driver.cpp
	${CMAKE_CURRENT_LIST_DIR}/driver/dd.cpp
	${CMAKE_CURRENT_LIST_DIR}/driver/deferred.cpp
	${CMAKE_CURRENT_LIST_DIR}/driver/bind.cpp
	${CMAKE_CURRENT_LIST_DIR}/class.cpp
	${CMAKE_CURRENT_LIST_DIR}/subsys.cpp
	${CMAKE_CURRENT_LIST_DIR}/cpu.cpp
	${CMAKE_CURRENT_LIST_DIR}/syscore.cpp
	${CMAKE_CURRENT_LIST_DIR}/attribute_container.cpp
	${CMAKE_CURRENT_LIST_DIR}/component.cpp
	${CMAKE_CURRENT_LIST_DIR}/container.cpp
	${CMAKE_CURRENT_LIST_DIR}/transport_class.cpp
	${CMAKE_CURRENT_LIST_DIR}/module_links.cpp
	${CMAKE_CURRENT_LIST_DIR}/topology.cpp
	${CMAKE_CURRENT_LIST_DIR}/property.cpp
	${CMAKE_CURRENT_LIST_DIR}/init.cpp
)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/driver/bus_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/driver/dd_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/attribute_container_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/class_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/component_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/driver/dd_bench.cpp
)

# Kernel objects, sets and uevents; devices, their files, messages, hot-plug state and
# shutdown; managed resources; /sys/kernel.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/kobject/kobject.cpp
	${CMAKE_CURRENT_LIST_DIR}/kobject/kobject_attribute.cpp
	${CMAKE_CURRENT_LIST_DIR}/kobject/kobject_ns.cpp
	${CMAKE_CURRENT_LIST_DIR}/kobject/kobject_uevent.cpp
	${CMAKE_CURRENT_LIST_DIR}/kobject/kset.cpp
	${CMAKE_CURRENT_LIST_DIR}/device/core.cpp
	${CMAKE_CURRENT_LIST_DIR}/device/device_files.cpp
	${CMAKE_CURRENT_LIST_DIR}/device/device_create.cpp
	${CMAKE_CURRENT_LIST_DIR}/device/device_move.cpp
	${CMAKE_CURRENT_LIST_DIR}/device/device_hotplug.cpp
	${CMAKE_CURRENT_LIST_DIR}/device/device_shutdown.cpp
	${CMAKE_CURRENT_LIST_DIR}/device/dev_printk.cpp
	${CMAKE_CURRENT_LIST_DIR}/device/devres.cpp
	${CMAKE_CURRENT_LIST_DIR}/kernel_sysfs.cpp
)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/kobject/kobject_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/kobject/kobject_uevent_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/device/core_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/device/device_files_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/device/device_hotplug_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/device/devres_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/misuse_test.cpp
)

# The platform bus: its devices, drivers, resource lookup and early drivers.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/platform/platform.cpp
	${CMAKE_CURRENT_LIST_DIR}/platform/platform_driver.cpp
	${CMAKE_CURRENT_LIST_DIR}/platform/platform_resources.cpp
	${CMAKE_CURRENT_LIST_DIR}/platform/platform_early.cpp
)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/platform/platform_test.cpp
)

# Declared coherent memory of devices and managed DMA buffers.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/dma/dma_coherent.cpp
	${CMAKE_CURRENT_LIST_DIR}/dma/dma_managed.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/dma/dma_coherent_test.cpp)

# Firmware loading: the directory search and the fallback to a user-space agent.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/firmware/firmware_class.cpp
	${CMAKE_CURRENT_LIST_DIR}/firmware/firmware_direct.cpp
	${CMAKE_CURRENT_LIST_DIR}/firmware/firmware_fallback.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/firmware/firmware_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/firmware/firmware_test.cpp)

# Sources of drivers/pci: the PCI layer.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/access.cpp
	${CMAKE_CURRENT_LIST_DIR}/capability.cpp
	${CMAKE_CURRENT_LIST_DIR}/probe.cpp
	${CMAKE_CURRENT_LIST_DIR}/bridge_scan.cpp
	${CMAKE_CURRENT_LIST_DIR}/setup/bar_size.cpp
	${CMAKE_CURRENT_LIST_DIR}/bus.cpp
	${CMAKE_CURRENT_LIST_DIR}/setup/setup_res.cpp
	${CMAKE_CURRENT_LIST_DIR}/setup/window_size.cpp
	${CMAKE_CURRENT_LIST_DIR}/setup/assign.cpp
	${CMAKE_CURRENT_LIST_DIR}/setup/bridge_windows.cpp
	${CMAKE_CURRENT_LIST_DIR}/driver.cpp
	${CMAKE_CURRENT_LIST_DIR}/search.cpp
	${CMAKE_CURRENT_LIST_DIR}/enable.cpp
	${CMAKE_CURRENT_LIST_DIR}/irq.cpp
	${CMAKE_CURRENT_LIST_DIR}/iomap.cpp
	${CMAKE_CURRENT_LIST_DIR}/quirks/quirks.cpp
	${CMAKE_CURRENT_LIST_DIR}/quirks/quirk_table.cpp
	${CMAKE_CURRENT_LIST_DIR}/quirks/quirks_later.cpp
	${CMAKE_CURRENT_LIST_DIR}/sysfs.cpp
	${CMAKE_CURRENT_LIST_DIR}/sysfs_binary.cpp
	${CMAKE_CURRENT_LIST_DIR}/proc.cpp
	${CMAKE_CURRENT_LIST_DIR}/remove.cpp
	${CMAKE_CURRENT_LIST_DIR}/rom.cpp
	${CMAKE_CURRENT_LIST_DIR}/vpd.cpp
	${CMAKE_CURRENT_LIST_DIR}/setup/resource_alignment.cpp
	${CMAKE_CURRENT_LIST_DIR}/slot.cpp
	${CMAKE_CURRENT_LIST_DIR}/reset/saved_state.cpp
	${CMAKE_CURRENT_LIST_DIR}/pcie/vc.cpp
	${CMAKE_CURRENT_LIST_DIR}/power/power.cpp
	${CMAKE_CURRENT_LIST_DIR}/power/pme.cpp
	${CMAKE_CURRENT_LIST_DIR}/pcie/pcie_mps.cpp
	${CMAKE_CURRENT_LIST_DIR}/reset/reset.cpp
	${CMAKE_CURRENT_LIST_DIR}/reset/reset_quirks.cpp
	${CMAKE_CURRENT_LIST_DIR}/pcie/acs.cpp
	${CMAKE_CURRENT_LIST_DIR}/reset/slot_reset.cpp
	${CMAKE_CURRENT_LIST_DIR}/start.cpp
	${CMAKE_CURRENT_LIST_DIR}/exports.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/pci_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/reset/saved_state_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/power/power_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/pcie/pcie_mps_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/pcie/vc_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/reset/slot_reset_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/pcie/acs_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/quirks/quirks_test.cpp)
# The scan runs once at boot and no path here is hot: small code leaves the memory to
# the page cache of a 16 MiB board.
set(pci_sources_for_size ${kernel_sources})
list(FILTER pci_sources_for_size INCLUDE REGEX "/drivers/pci/")
set_source_files_properties(${pci_sources_for_size} PROPERTIES COMPILE_OPTIONS -Os)

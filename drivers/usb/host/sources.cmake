# Sources of drivers/usb/host: the take-over of USB host controllers from firmware.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/handoff.cpp
	${CMAKE_CURRENT_LIST_DIR}/uhci_handoff.cpp
	${CMAKE_CURRENT_LIST_DIR}/ohci_handoff.cpp
	${CMAKE_CURRENT_LIST_DIR}/ehci_handoff.cpp
	${CMAKE_CURRENT_LIST_DIR}/xhci_handoff.cpp
	${CMAKE_CURRENT_LIST_DIR}/intel_ports.cpp
	${CMAKE_CURRENT_LIST_DIR}/amd_chipset.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/handoff_test.cpp)
# Start-up code that runs once: built small like the PCI layer.
set(usb_host_sources_for_size ${kernel_sources})
list(FILTER usb_host_sources_for_size INCLUDE REGEX "/drivers/usb/host/")
set_source_files_properties(${usb_host_sources_for_size} PROPERTIES COMPILE_OPTIONS -Os)

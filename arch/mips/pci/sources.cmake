# Sources of arch/mips/pci: the board's PCI host and the architecture's PCI glue.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/pci_adm8668.cpp
	${CMAKE_CURRENT_LIST_DIR}/pci.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/pci_adm8668.cpp
	${CMAKE_CURRENT_LIST_DIR}/pci.cpp PROPERTIES COMPILE_OPTIONS -Os)

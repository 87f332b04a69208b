# The RAM test disk: in the test images only.
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/tdisk.cpp
	${CMAKE_CURRENT_LIST_DIR}/tdisk_control.cpp
	${CMAKE_CURRENT_LIST_DIR}/tdisk_scsi.cpp
	${CMAKE_CURRENT_LIST_DIR}/test_disk_control.cpp)
# The multi-queue RAM test disk: in the test images only.
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/tmq.cpp
	${CMAKE_CURRENT_LIST_DIR}/tmq_control.cpp)

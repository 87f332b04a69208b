# The 802 clients of LLC: 802.2 and SNAP clients, the spanning-tree PDU demultiplexer, and
# the PTP classifier.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/p8022.cpp
	${CMAKE_CURRENT_LIST_DIR}/psnap.cpp
	${CMAKE_CURRENT_LIST_DIR}/stp.cpp
	${CMAKE_CURRENT_LIST_DIR}/ptp_classifier.cpp)

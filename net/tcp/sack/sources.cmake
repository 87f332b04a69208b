# The SACK scoreboard: tagging the write queue from the peer's SACK blocks, D-SACK evidence for
# undo, lost-retransmission detection, the reordering metric and Reno's duplicate-ACK counting.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/tcp_mark_lost.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_reno_dupacks.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_reordering.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_sack_blocks.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_sack_scoreboard.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_sack_walk.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/tcp_sack_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_sack_test.cpp)

# Memory management: each mechanism lists its files in its own folder.

# What the rest of memory management gets from the mechanisms not built yet.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/pagefault.cpp
)

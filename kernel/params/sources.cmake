# Sources of kernel/params; the kernel image and the host tests both use the portable list.
set(params_sources)
list(APPEND kernel_sources ${params_sources})

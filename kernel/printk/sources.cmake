# Sources of kernel/printk; the kernel image and the host tests both use the portable list.
set(printk_sources)
list(APPEND kernel_sources ${printk_sources})

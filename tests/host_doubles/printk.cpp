// The log's settings that the kernel's readers of them see.
#include "host_doubles.h"

#include <kernel/printk/printk.h>

namespace kernel {

int kptr_restrict;
int console_printk[4] = {7, 4, 1, 7};

} // namespace kernel

// The kernel's services that modules may call, marked here rather than beside their
// definitions because those files also build for the host, which has no export tables.
#include <kernel/module/export.h>
#include <kernel/module/moduleparam.h>
#include <kernel/printk/printk.h>

namespace kernel {

EXPORT_SYMBOL(param_ops_int);
EXPORT_SYMBOL(printk);

} // namespace kernel

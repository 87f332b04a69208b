// Taint flags: recorded in order.
#include "host_doubles.h"

#include <kernel/printk/taint.h>

namespace kernel {

void
add_taint(unsigned flag, lockdep_ok)
{
	host_double::taints.push_back(flag);
}

} // namespace kernel

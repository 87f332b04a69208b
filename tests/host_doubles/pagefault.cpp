// Page-fault disabling raises the count preempt_count() reports, as the real one does.
#include "host_doubles.h"

#include <kernel/mm/pagefault.h>

namespace kernel {

void pagefault_disable() { host_double::preempt_count_value++; }
void pagefault_enable() { host_double::preempt_count_value--; }

} // namespace kernel

// Page-fault disabling: between the two calls a fault on user memory is not served (the
// access fails instead) and the running thread is not preempted. Nests.
#pragma once

namespace kernel {

void pagefault_disable();
void pagefault_enable();

} // namespace kernel

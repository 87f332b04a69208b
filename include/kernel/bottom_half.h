// Bottom halves (deferred interrupt work) held off and let run again on this processor;
// the pairs nest.
#pragma once

namespace kernel {

void local_bh_disable();
void local_bh_enable();

} // namespace kernel

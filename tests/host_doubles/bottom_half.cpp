// Bottom halves: the host tests have no softirqs, so there is nobody to hold off.
#include <kernel/irq/bottom_half.h>

namespace kernel {

void local_bh_disable() {}
void local_bh_enable() {}

} // namespace kernel

// The tick counter. It starts five minutes before its 32-bit wrap so that wrap handling is
// exercised early; it only advances once the periodic tick runs.
#include <kernel/jiffies.h>

namespace kernel {

volatile unsigned long jiffies = 0xffff8ad0;

} // namespace kernel

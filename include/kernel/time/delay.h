// Busy waiting for short times; the architecture calibrates the loop.
#pragma once

namespace kernel {

void __udelay(unsigned long usecs);

} // namespace kernel

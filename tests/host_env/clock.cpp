// The tick count: it moves only when a test moves it.
#include "host_env.h"

namespace kernel {

volatile unsigned long jiffies;

} // namespace kernel

// An image built without the in-kernel tests and benchmarks: a boot that asks for them
// ("ktest=", "kbench=") runs none, and start-up ends as it would with none named.
#include <kernel/kbench.h>
#include <kernel/ktest.h>

namespace kernel {

void
ktest_main()
{
}

void
kbench_main()
{
}

} // namespace kernel

// Timer files are not built yet. A subsystem not built yet has one strong stub file that says
// what absent means; the real subsystem replaces it in the build when it lands. No
// weak symbols outside linker-section symbols and architecture hooks.
//
// Without them no timer file waits on the wall clock, so a clock change tells no one.
#include <kernel/file/timerfd.h>

namespace kernel {

void
timerfd_clock_set_notice()
{
}

} // namespace kernel

// The system name: only the release, which the stack-dump header shows.
#include <kernel/utsname.h>

namespace kernel {

new_utsname *
init_utsname()
{
	static new_utsname name{{}, {}, "3.18.43", {}, {}, {}};
	return &name;
}

} // namespace kernel

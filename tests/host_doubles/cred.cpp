// The running task's credentials and capabilities, as the tests set them.
#include "host_doubles.h"

#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>

namespace kernel {

const cred *current_cred() { return &host_double::credentials; }

bool
task_has_capability_noaudit(task_struct *, int cap)
{
	return cap == CAP_SYSLOG && host_double::has_syslog;
}

} // namespace kernel

// Credentials and capability checks. Until processes exist the only context is the boot
// task, which runs with the initial credentials (root) and holds every capability.
#include <kernel/capability.h>
#include <kernel/cred.h>

namespace kernel {

const cred init_cred = {0, 0, 0, 0};

const cred *
current_cred()
{
	return &init_cred;
}

bool
task_has_capability_noaudit(task_struct *, int)
{
	return true;
}

} // namespace kernel

// Syscore operations: callbacks run after every device has been shut down, at restart, halt
// and power-off, newest registration first. syscore_ops_mutex guards the list and is held
// while the callbacks run.
#include <kernel/device/syscore_ops.h>
#include <kernel/init/init.h>
#include <kernel/init/initcall.h>
#include <kernel/locking/mutex.h>
#include <kernel/printk/printk.h>
#include <lib/list.h>

namespace kernel {

namespace {

list_link syscore_ops_list = {&syscore_ops_list, &syscore_ops_list};
mutex syscore_ops_mutex = MUTEX_INITIALIZER(syscore_ops_mutex);

} // namespace

void
register_syscore_ops(syscore_ops *ops)
{
	mutex_lock(&syscore_ops_mutex);
	list_add_tail(&ops->node, &syscore_ops_list);
	mutex_unlock(&syscore_ops_mutex);
}

void
unregister_syscore_ops(syscore_ops *ops)
{
	mutex_lock(&syscore_ops_mutex);
	list_del_init(&ops->node);
	mutex_unlock(&syscore_ops_mutex);
}

void
syscore_shutdown_all()
{
	mutex_lock(&syscore_ops_mutex);
	syscore_ops *ops;
	list_for_each_entry_reverse(ops, &syscore_ops_list, node) {
		if (!ops->shutdown)
			continue;
		if (initcall_debug)
			printk(KERN_INFO "PM: Calling %pF\n", reinterpret_cast<void *>(ops->shutdown));
		ops->shutdown();
	}
	mutex_unlock(&syscore_ops_mutex);
}

} // namespace kernel

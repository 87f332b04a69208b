// SysRq: the key table, the enable mask and the two ways in, the serial console's break
// sequence (handle_sysrq, possibly in interrupt context) and /proc/sysrq-trigger.
//
// The table is read without a lock; it changes only through sysrq_swap_key_op, which waits
// for a scheduler grace period so that a dispatch still running an old action has finished.
#include <asm/exception_frame.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <kernel/block/buffer_head.h>
#include <kernel/container_of.h>
#include <kernel/device/pm_qos.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/super.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/init/init_options.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/mm_init.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/reclaim/oom.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/reboot.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_policy.h>
#include <kernel/sched/task_state.h>
#include <kernel/signal/signal.h>
#include <kernel/sync.h>
#include <kernel/sysctl/sysctl.h>
#include <kernel/time/timekeeping.h>
#include <kernel/tty/sysrq.h>
#include <kernel/uaccess/uaccess.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

int sysrq_enabled = 1;

namespace {

bool sysrq_always_enabled;
constexpr int key_slots = 36;	// '0'..'9', then 'a'..'z'

void
loglevel_handler(int key)
{
	console_loglevel = 7;
	printk("Loglevel set to %d\n", key - '0');
	console_loglevel = key - '0';
}

void
reboot_handler(int)
{
	local_irq_enable();
	emergency_restart();
}

void
crash_handler(int)
{
	panic_on_oops = 1;
	// A store through a null pointer: the fault's oops report becomes a panic.
	*static_cast<volatile int *>(nullptr) = 1;
}

// Every user process, kernel threads and process 1 excepted, gets sig.
void
signal_all_user_processes(int sig)
{
	list_link *head = &init_task.all_tasks_link;
	if (!head->next)
		return;
	for (list_link *pos = head->next; pos != head; pos = pos->next) {
		task_struct *p = container_of(pos, task_struct, all_tasks_link);
		if ((p->task_flags & TF_KTHREAD) || p->tgid_nr == 1)
			continue;
		force_sig(sig, p);
	}
}

void
terminate_handler(int)
{
	signal_all_user_processes(15);
	console_loglevel = 10;
}

void
kill_handler(int)
{
	signal_all_user_processes(9);
	console_loglevel = 10;
}

void
timers_handler(int)
{
	timer_list_dump();
}

void
sync_handler(int)
{
	sync_all_emergency();
}

void
show_memory_handler(int)
{
	mem_info_show(0);
}

void
nice_rt_handler(int)
{
	sched_reset_rt_tasks();
}

void
show_state_handler(int)
{
	sched_show_tasks(0);
}

void
show_blocked_handler(int)
{
	sched_show_tasks(static_cast<unsigned long>(TASK_UNINTERRUPTIBLE));
}

void
remount_handler(int)
{
	remount_all_readonly_emergency();
}

// The killer may sleep, so it runs from the system queue, forced: it kills even while an
// earlier victim is still dying.
void
oom_kill_work_fn(work_struct *)
{
	oom_select_and_kill(node_zonelist(), GFP_KERNEL, 0, nullptr, true);
}

work_struct oom_kill_work = {WORK_STRUCT_NO_POOL, {&oom_kill_work.entry, &oom_kill_work.entry},
			     oom_kill_work_fn};

void
oom_kill_handler(int)
{
	(void)queue_work(system_wq, &oom_kill_work);
}

void
thaw_handler(int)
{
	thaw_all_emergency();
}

// The registers of the interrupted frame: there is one only when the key came in through
// an interrupt (the console's break), none for a write to /proc/sysrq-trigger.
void
show_regs_handler(int)
{
	if (const exception_frame *frame = current_thread_info()->regs)
		regs_show(frame);
}

const sysrq_action loglevel_action = {loglevel_handler, "loglevel(0-9)", "Changing Loglevel",
				      SYSRQ_ENABLE_LOG};
const sysrq_action reboot_action = {reboot_handler, "reboot(b)", "Resetting", SYSRQ_ENABLE_BOOT};
const sysrq_action crash_action = {crash_handler, "crash(c)", "Trigger a crash",
				   SYSRQ_ENABLE_DUMP};
const sysrq_action terminate_action = {terminate_handler, "terminate-all-tasks(e)",
				       "Terminate All Tasks", SYSRQ_ENABLE_SIGNAL};
const sysrq_action kill_action = {kill_handler, "kill-all-tasks(i)", "Kill All Tasks",
				  SYSRQ_ENABLE_SIGNAL};
const sysrq_action timers_action = {timers_handler, "show-all-timers(q)",
				    "Show clockevent devices & pending hrtimers (no others)", 0};
const sysrq_action sync_action = {sync_handler, "sync(s)", "Emergency Sync", SYSRQ_ENABLE_SYNC};
const sysrq_action show_memory_action = {show_memory_handler, "show-memory-usage(m)",
					 "Show Memory", SYSRQ_ENABLE_DUMP};
const sysrq_action nice_rt_action = {nice_rt_handler, "nice-all-RT-tasks(n)",
				     "Nice All RT Tasks", SYSRQ_ENABLE_RTNICE};
const sysrq_action show_state_action = {show_state_handler, "show-task-states(t)", "Show State",
					SYSRQ_ENABLE_DUMP};
const sysrq_action show_blocked_action = {show_blocked_handler, "show-blocked-tasks(w)",
					  "Show Blocked State", SYSRQ_ENABLE_DUMP};
const sysrq_action remount_action = {remount_handler, "unmount(u)", "Emergency Remount R/O",
				     SYSRQ_ENABLE_REMOUNT};
const sysrq_action oom_kill_action = {oom_kill_handler, "memory-full-oom-kill(f)",
				     "Manual OOM execution", SYSRQ_ENABLE_SIGNAL};
const sysrq_action thaw_action = {thaw_handler, "thaw-filesystems(j)",
				  "Emergency Thaw of all frozen filesystems", SYSRQ_ENABLE_SIGNAL};
const sysrq_action show_regs_action = {show_regs_handler, "show-registers(p)", "Show Regs",
				       SYSRQ_ENABLE_DUMP};
const sysrq_action poweroff_action = {sysrq_poweroff_handler, "poweroff(o)", "Power Off",
				      SYSRQ_ENABLE_BOOT};

// The 'o' slot starts empty: the power-off action is installed at start-up.
const sysrq_action *key_table[key_slots] = {
	&loglevel_action, &loglevel_action, &loglevel_action, &loglevel_action,
	&loglevel_action, &loglevel_action, &loglevel_action, &loglevel_action,
	&loglevel_action, &loglevel_action,
	nullptr, &reboot_action, &crash_action, nullptr,		// a b c d
	&terminate_action, &oom_kill_action, nullptr, nullptr, &kill_action,	// e f g h i
	&thaw_action, nullptr, nullptr, &show_memory_action, &nice_rt_action,	// j k l m n
	nullptr, &show_regs_action, &timers_action, nullptr, &sync_action,	// o p q r s
	&show_state_action, &remount_action, nullptr, &show_blocked_action,	// t u v w
};

int
key_slot(int key)
{
	if (key >= '0' && key <= '9')
		return key - '0';
	if (key >= 'a' && key <= 'z')
		return key - 'a' + 10;
	return -1;
}

// "HELP : " and each action's help text once, in slot order.
void
print_help(char *line, size_t size, size_t used)
{
	used += snprintf(line + used, size - used, "HELP : ");
	for (int i = 0; i < key_slots; i++) {
		const sysrq_action *a = key_table[i];
		if (!a)
			continue;
		bool seen = false;
		for (int j = 0; j < i && !seen; j++)
			seen = key_table[j] == a;
		if (!seen && used < size)
			used += snprintf(line + used, size - used, "%s ", a->help);
	}
	printk(KERN_INFO "%s\n", line);
}

bool
action_allowed(const sysrq_action *a, bool check_mask)
{
	return !check_mask || sysrq_always_enabled || sysrq_enabled == 1 ||
	       (sysrq_enabled & a->mask_bit);
}

int
sysrq_swap_key_op(int key, const sysrq_action *new_action, const sysrq_action *old_action)
{
	int slot = key_slot(key);
	int result = -1;
	if (slot < 0) {
		// A key without a slot holds nothing.
		result = old_action ? -1 : 0;
	} else if (key_table[slot] == old_action) {
		key_table[slot] = new_action;
		result = 0;
	}
	synchronize_sched();
	return result;
}

ssize_t
sysrq_trigger_write(file *, user_ptr<const char> buf, size_t count, s64 *)
{
	if (count == 0)
		return 0;
	char key;
	if (get_user(key, buf))
		return -EFAULT;
	sysrq_dispatch(key, false);
	return ssize_t(count);
}

const file_operations sysrq_trigger_ops = {
	.write = sysrq_trigger_write,
};

__init int
sysrq_always_on_option(char *)
{
	sysrq_always_enabled = true;
	printk(KERN_INFO "sysrq: sysrq always enabled.\n");
	return 1;
}
boot_option_register(sysrq_always, "sysrq_always_enabled", sysrq_always_on_option);

__init int
sysrq_proc_init()
{
	if (!proc_create("sysrq-trigger", 0200, nullptr, &sysrq_trigger_ops))
		printk(KERN_ERR "sysrq: Failed to register proc interface\n");
	(void)register_sysrq_key('o', &poweroff_action);
	return 0;
}
device_initcall(sysrq_proc_init);

} // namespace

void
sysrq_dispatch(int key, bool check_mask)
{
	int saved_level = console_loglevel;
	console_loglevel = 7;
	char line[512];
	size_t used = size_t(snprintf(line, sizeof line, "SysRq : "));
	int slot = key_slot(key);
	const sysrq_action *a = slot >= 0 ? key_table[slot] : nullptr;
	if (!a) {
		print_help(line, sizeof line, used);
	} else if (!action_allowed(a, check_mask)) {
		printk(KERN_INFO "%sThis sysrq operation is disabled.\n", line);
	} else {
		printk(KERN_INFO "%s%s\n", line, a->message);
		// Restored before the handler, so that a handler's own change of the level stays.
		console_loglevel = saved_level;
		a->handler(key);
		return;
	}
	console_loglevel = saved_level;
}

void
handle_sysrq(int key)
{
	if (sysrq_enabled || sysrq_always_enabled)
		sysrq_dispatch(key, true);
}

int
register_sysrq_key(int key, const sysrq_action *action)
{
	return sysrq_swap_key_op(key, action, nullptr);
}

int
unregister_sysrq_key(int key, const sysrq_action *action)
{
	return sysrq_swap_key_op(key, nullptr, action);
}

int
sysrq_set_enable_mask(int mask)
{
	sysrq_enabled = mask;
	return 0;
}

// kernel.sysrq: the enable mask.
int
sysctl_sysrq(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp, s64 *ppos)
{
	int error = proc_dointvec(table, write, buffer, lenp, ppos);
	if (error == 0 && write)
		sysrq_set_enable_mask(sysrq_enabled);
	return error;
}

} // namespace kernel

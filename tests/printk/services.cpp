// Test doubles for the services of other subsystems, and helpers that read the ring.
#include "services.h"

#include <cstdlib>
#include <cstring>

#include <kernel/bootmem.h>
#include <kernel/capability.h>
#include <kernel/cred.h>
#include <kernel/debug_locks.h>
#include <kernel/delay.h>
#include <kernel/jiffies.h>
#include <kernel/kmsg_dump.h>
#include <kernel/module.h>
#include <kernel/panic.h>
#include <kernel/preempt.h>
#include <kernel/printk.h>
#include <kernel/random.h>
#include <kernel/ratelimit.h>
#include <kernel/rcupdate.h>
#include <kernel/sched_clock.h>
#include <kernel/slab.h>
#include <kernel/task_ident.h>
#include <kernel/uaccess.h>
#include <kernel/version.h>

#include "console_internal.h"
#include "log_ring.h"

namespace fake {

// Stands in for the clock, tasks, allocators, delays and other services that the log, console and
// panic code call. Tests steer the doubles through the variables in this namespace and read back
// what was recorded there; the functions in namespace kernel only use that state or return fixed
// answers. Calling reset before a test matters because all of it is global. The recording console
// and ring_records give the two views of the output: what a console was handed and what the ring
// holds.
kernel::u64 clock_ns;
kernel::task_struct *current;
int pid;
unsigned long udelay_us;
std::vector<int> dump_reasons;
int dump_stack_calls;
bool debug_locks;
bool bootmem_fails;
const char *nested_message;

// The addresses of the array's bytes serve only as distinct task identities, and the doubles here
// do not read through them. n must be 0 to 7.
kernel::task_struct *
task(int n)
{
	static char tasks[8];
	return reinterpret_cast<kernel::task_struct *>(&tasks[n]);
}

void
reset()
{
	clock_ns = 0;
	current = task(0);
	pid = 1;
	udelay_us = 0;
	dump_reasons.clear();
	dump_stack_calls = 0;
	debug_locks = true;
	bootmem_fails = false;
	nested_message = nullptr;
	kernel::jiffies = 0;
	// Points the ring back at the static buffer. A test that moved the ring to an allocated buffer
	// has to keep that pointer and free it after the reset.
	kernel::log_ring_reset(kernel::log_buf_static, kernel::LOG_BUF_STATIC_LEN);
	kernel::console_state_reset();
	// Element 0 is the console level and element 1 the level given to messages without a marker,
	// which is why unmarked records show level 4.
	kernel::console_printk[0] = 7;
	kernel::console_printk[1] = 4;
	kernel::printk_time = false;
	kernel::oops_in_progress = 0;
	kernel::panic_reboot_seconds = 1;
	kernel::panic_blink_hook = nullptr;
}

} // namespace fake

namespace {

void
recording_write(kernel::console *con, const char *text, unsigned length)
{
	// The console is embedded in its recorder, so stepping back by the member's offset yields the
	// recorder that owns the text.
	auto *rc = reinterpret_cast<recording_console *>(reinterpret_cast<char *>(con) -
		offsetof(recording_console, con));
	rc->out.append(text, length);
}

} // namespace

recording_console::recording_console(const char *name, kernel::u16 flags, kernel::s16 index)
{
	// con starts zeroed and the last byte is left alone, so a name that is too long is cut but
	// still terminated.
	std::strncpy(con.name, name, sizeof(con.name) - 1);
	con.write = recording_write;
	con.flags = flags;
	con.index = index;
}

std::vector<stored_record>
ring_records()
{
	std::vector<stored_record> out;
	kernel::u64 seq = kernel::log_ring.first_seq;
	kernel::u32 idx = kernel::log_ring.first_idx;
	// Counts by sequence number, since the index returns to 0 when the ring wraps. An empty ring
	// has equal first and next numbers and gives an empty vector.
	for (; seq != kernel::log_ring.next_seq; seq++) {
		const kernel::log_record *r = kernel::log_record_at(idx);
		out.push_back({kernel::log_record_level(r), kernel::log_record_flags(r),
			std::string(kernel::log_record_text(r), r->text_len)});
		idx = kernel::log_record_next_index(idx);
	}
	return out;
}

namespace kernel {

volatile unsigned long jiffies;

u64
sched_clock()
{
	return fake::clock_ns;
}

task_struct *
get_current()
{
	return fake::current;
}

int
__task_pid_nr_ns(task_struct *, pid_kind, pid_namespace *)
{
	return fake::pid;
}

const char *
task_comm(task_struct *)
{
	return "tester";
}

void
__udelay(unsigned long usecs)
{
	// Adds up the time without waiting, so a panic countdown finishes at once.
	fake::udelay_us += usecs;
}

void
get_random_bytes(void *buf, size_t count)
{
	// A fixed value keeps runs repeatable. At most eight bytes are written, whatever count asks
	// for.
	u64 value = 0x1122334455667788ull;
	std::memcpy(buf, &value, count < sizeof(value) ? count : sizeof(value));
}

void
board_panic_stop(int status)
{
	// The exception unwinds through panic to the test, so nothing after the stop call runs.
	throw fake::board_stopped{status};
}

void
kmsg_dumpers_run(kmsg_dump_reason reason)
{
	fake::dump_reasons.push_back(reason);
}

void
dump_stack()
{
	fake::dump_stack_calls++;
	printk(KERN_WARNING "Call Trace:\n");
}

void
modules_list_print()
{
	printk(KERN_WARNING "Modules linked in:\n");
}

int
debug_locks_off()
{
	// Returns the old state, so the first call after a reset gives 1 and later ones give 0.
	bool was = fake::debug_locks;
	fake::debug_locks = false;
	return was;
}

void *
bootmem_alloc_try(size_t size, size_t align, uintptr_t)
{
	if (fake::bootmem_fails)
		return nullptr;
	// The memory comes from the C library's heap, so a test can release it with std::free.
	return std::aligned_alloc(align, size);
}

// What the library calls besides the log.
bool
task_has_capability_noaudit(task_struct *, int)
{
	return true;
}

const cred *
current_cred()
{
	static const cred root{};
	return &root;
}

module *
__module_address(unsigned long)
{
	// Runs while an outer printk is still formatting "%pS", which makes this a nested call.
	// Printing through "%s" triggers no further module lookup, so the nesting ends here.
	if (fake::nested_message)
		printk("%s\n", fake::nested_message);
	return nullptr;
}

u32
preempt_count()
{
	return 0;
}

void rcu_read_lock() {}
void rcu_read_unlock() {}

void *
__kmalloc(size_t size, gfp_t)
{
	return std::malloc(size);
}

void *
__kmalloc_track_caller(size_t size, gfp_t, unsigned long)
{
	return std::malloc(size);
}

void
kfree(const void *p)
{
	std::free(const_cast<void *>(p));
}

char *
kstrndup(const char *s, size_t max, gfp_t)
{
	return strndup(s, max);
}

size_t
copy_from_user(void *, user_ptr<const void>, size_t n)
{
	// The result counts the bytes not copied, so returning n reports a complete failure; the
	// destination is untouched.
	return n;
}

const char version_release[] = "3.18.43";

} // namespace kernel

// Test doubles for the kernel services the parameter code and the library call.
#include "services.h"

#include <cstdarg>
#include <cstdlib>

#include <kernel/capability.h>
#include <kernel/bug.h>
#include <kernel/cred.h>
#include <kernel/module.h>
#include <kernel/preempt.h>
#include <kernel/printk.h>
#include <kernel/rcupdate.h>
#include <kernel/slab.h>
#include <kernel/slab_state.h>
#include <kernel/taint.h>
#include <kernel/uaccess.h>
#include <lib/string.h>
#include <lib/vsprintf.h>

namespace stub {

std::vector<std::string> log;
bool slab_ready;
int fail_alloc_after = -1;
int live_allocations;
std::vector<unsigned> taints;
std::vector<kernel::boot_option> boot_options;

void
reset()
{
	log.clear();
	slab_ready = false;
	fail_alloc_after = -1;
	taints.clear();
	boot_options.clear();
}

bool
logged(const std::string &text)
{
	for (const std::string &line : log)
		if (line.find(text) != std::string::npos)
			return true;
	return false;
}

namespace {

std::string
format(const char *fmt, va_list args)
{
	char buf[1024];
	kernel::vsnprintf(buf, sizeof(buf), fmt, args);
	return buf;
}

} // namespace

} // namespace stub

namespace kernel {

int kptr_restrict;
int console_printk[4] = { 7, 4, 1, 7 };

int
printk(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	stub::log.push_back(stub::format(fmt, args));
	va_end(args);
	return 0;
}

void
warn_slowpath_null(const char *file, int line)
{
	printk("WARNING at %s:%d\n", file, line);
}

void
warn_slowpath_fmt(const char *file, int line, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	stub::log.push_back(std::string("WARNING at ") + file + ":" + std::to_string(line) + " " +
		stub::format(fmt, args));
	va_end(args);
}

bool
slab_allocator_ready()
{
	return stub::slab_ready;
}

void *
__kmalloc(size_t size, gfp_t)
{
	if (stub::fail_alloc_after == 0)
		return nullptr;
	if (stub::fail_alloc_after > 0)
		stub::fail_alloc_after--;
	stub::live_allocations++;
	return std::malloc(size);
}

void *
__kmalloc_track_caller(size_t size, gfp_t flags, unsigned long)
{
	return __kmalloc(size, flags);
}

void
kfree(const void *p)
{
	if (!p)
		return;
	stub::live_allocations--;
	std::free(const_cast<void *>(p));
}

char *
kstrndup(const char *s, size_t max, gfp_t flags)
{
	size_t len = strnlen(s, max);
	auto *copy = static_cast<char *>(__kmalloc(len + 1, flags));
	if (copy) {
		memcpy(copy, s, len);
		copy[len] = '\0';
	}
	return copy;
}

void
add_taint(unsigned flag, lockdep_ok)
{
	stub::taints.push_back(flag);
}

const boot_option *
boot_option_table_begin()
{
	return stub::boot_options.data();
}

const boot_option *
boot_option_table_end()
{
	return stub::boot_options.data() + stub::boot_options.size();
}

// The library's pointer formats reach these; the parameter code never prints such pointers.
u32 preempt_count() { return 0; }
task_struct *get_current() { return nullptr; }
const cred *
current_cred()
{
	static cred nobody{};
	return &nobody;
}
bool task_has_capability_noaudit(task_struct *, int) { return false; }
module *__module_address(unsigned long) { return nullptr; }
void rcu_read_lock() {}
void rcu_read_unlock() {}
size_t copy_from_user(void *, user_ptr<const void>, size_t n) { return n; }

} // namespace kernel

// The tick counter the library's rate limiter reads.
namespace kernel {
volatile unsigned long jiffies;
}

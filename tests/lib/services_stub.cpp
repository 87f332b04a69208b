// Test doubles for the kernel services the library calls.
#include "services_stub.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <kernel/capability.h>
#include <kernel/preempt.h>
#include <kernel/printk.h>
#include <kernel/rcupdate.h>
#include <kernel/slab.h>
#include <kernel/uaccess.h>
#include <kernel/bug.h>
#include <lib/vsprintf.h>

namespace stub {

kernel::size_t last_copy_size;
bool copy_faults;
kernel::u32 preempt_count_value;
bool has_syslog;
kernel::cred credentials;
kernel::module *loaded_module;
std::vector<std::string> log;
std::vector<std::string> warnings;
int fail_alloc_after = -1;
int live_allocations;
kernel::size_t last_alloc_size;
int rcu_depth;

void
reset()
{
	last_copy_size = 0;
	copy_faults = false;
	preempt_count_value = 0;
	has_syslog = false;
	credentials = {};
	loaded_module = nullptr;
	log.clear();
	warnings.clear();
	fail_alloc_after = -1;
	live_allocations = 0;
	rcu_depth = 0;
	kernel::kptr_restrict = 0;
}

namespace {

std::string
format(const char *fmt, va_list args)
{
	char buf[512];
	kernel::vsnprintf(buf, sizeof(buf), fmt, args);
	return buf;
}

void *
allocate(kernel::size_t size)
{
	if (fail_alloc_after >= 0 && fail_alloc_after-- == 0)
		return nullptr;
	live_allocations++;
	last_alloc_size = size;
	return std::malloc(size);
}

} // namespace

} // namespace stub

namespace kernel {

int kptr_restrict;

size_t
copy_from_user(void *to, user_ptr<const void> from, size_t n)
{
	stub::last_copy_size = n;
	if (stub::copy_faults)
		return n;
	std::memcpy(to, reinterpret_cast<const void *>(from.unsafe_address()), n);
	return 0;
}

u32 preempt_count() { return stub::preempt_count_value; }
task_struct *get_current() { return reinterpret_cast<task_struct *>(0x1000); }
const cred *current_cred() { return &stub::credentials; }

bool
task_has_capability_noaudit(task_struct *, int cap)
{
	return cap == CAP_SYSLOG && stub::has_syslog;
}

module *
__module_address(unsigned long addr)
{
	module *m = stub::loaded_module;
	auto core = reinterpret_cast<unsigned long>(m ? m->module_core : nullptr);
	if (m && addr >= core && addr < core + m->core_size)
		return m;
	return nullptr;
}

void rcu_read_lock() { stub::rcu_depth++; }
void rcu_read_unlock() { stub::rcu_depth--; }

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
warn_slowpath_null(const char *file, int)
{
	stub::warnings.push_back(file);
}

void
warn_slowpath_fmt(const char *file, int, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	stub::warnings.push_back(std::string(file) + ": " + stub::format(fmt, args));
	va_end(args);
}

void *__kmalloc(size_t size, gfp_t) { return stub::allocate(size); }
void *__kmalloc_track_caller(size_t size, gfp_t, unsigned long) { return stub::allocate(size); }

void
kfree(const void *p)
{
	if (p)
		stub::live_allocations--;
	std::free(const_cast<void *>(p));
}

char *
kstrndup(const char *s, size_t max, gfp_t)
{
	if (!s)
		return nullptr;
	size_t len = strnlen(s, max);
	auto *p = static_cast<char *>(stub::allocate(len + 1));
	if (p) {
		std::memcpy(p, s, len);
		p[len] = '\0';
	}
	return p;
}

} // namespace kernel

// The tick counter the rate limiter reads; tests set it.
namespace kernel {
volatile unsigned long jiffies;
}

// The environment's knobs and records, apart from the services, so that a test program that
// defines a service itself (the kernel's own log, say) does not pull in the host's.
#include "host_env.h"

#include <cstdlib>
#include <cstring>

#include <lib/text/vsprintf.h>

namespace host_double {

std::vector<std::string> log;
std::vector<std::string> warnings;
std::vector<std::string> warning_sites;

int fail_alloc_after = -1;
int live_allocations;
kernel::size_t last_alloc_size;

kernel::size_t last_copy_size;
bool copy_faults;
kernel::uintptr_t copy_fault_address;

int live_cache_objects;
int fail_cache_allocs_after = -1;
int unconstructed_cache_frees;

int grace_periods;
std::function<void()> on_grace_period;
int rcu_depth;

std::string comm = "stub-task";
kernel::u32 preempt_count_value;
int cond_resched_calls;

unsigned char random_byte = 0x5a;

void
reset_env()
{
	log.clear();
	warnings.clear();
	warning_sites.clear();
	fail_alloc_after = -1;
	live_allocations = 0;
	last_copy_size = 0;
	copy_faults = false;
	copy_fault_address = 0;
	rcu_depth = 0;
	comm = "stub-task";
	preempt_count_value = 0;
}

bool
logged(const std::string &text)
{
	for (const std::string &line : log)
		if (line.find(text) != std::string::npos)
			return true;
	return false;
}

bool
next_allocation_fails()
{
	return fail_alloc_after >= 0 && fail_alloc_after-- == 0;
}

// A fresh block holds a pattern, so that nobody relies on memory never promised clear.
void *
allocate(kernel::size_t size, kernel::gfp_t flags)
{
	if (next_allocation_fails())
		return nullptr;
	live_allocations++;
	last_alloc_size = size;
	void *p = std::malloc(size);
	std::memset(p, (flags & kernel::KMALLOC_ZERO) ? 0 : 0xa5, size);
	return p;
}

std::string
formatted(const char *fmt, va_list args)
{
	char buf[1024];
	kernel::vsnprintf(buf, sizeof(buf), fmt, args);
	return buf;
}

} // namespace host_double

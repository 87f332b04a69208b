// Test doubles of the services the log, the consoles and panic take from other subsystems,
// and a console that records what it is given.
#pragma once

#include <string>
#include <vector>

#include <kernel/console.h>
#include <kernel/ratelimit.h>
#include <kernel/task_state.h>
#include <kernel/types.h>

namespace fake {

extern kernel::u64 clock_ns;
extern kernel::task_struct *current;
extern int pid;
extern unsigned long udelay_us;			// total busy wait
extern std::vector<int> dump_reasons;		// kmsg_dumpers_run calls
extern int dump_stack_calls;
extern bool debug_locks;
extern bool bootmem_fails;
// The formatter's module lookup (reached by "%pS") logs this message, as a fault inside
// printk would.
extern const char *nested_message;

// Thrown by the board's panic stop so that a test sees the end of a panic.
struct board_stopped {
	int status;
};

kernel::task_struct *task(int n);

// Empties the ring, the console list and every double.
void reset();

} // namespace fake

// A console that appends everything it is given to out.
struct recording_console {
	kernel::console con{};
	std::string out;

	recording_console(const char *name, kernel::u16 flags, kernel::s16 index = -1);
};

// The ring's records as (level, flags, text), oldest first.
struct stored_record {
	int level;
	unsigned flags;
	std::string text;
	bool operator==(const stored_record &) const = default;
};
std::vector<stored_record> ring_records();

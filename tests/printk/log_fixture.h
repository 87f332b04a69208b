// The printk tests' fixture: an empty log, a console that records what it is given, and the
// ring's records as the tests compare them.
#pragma once

#include <string>
#include <vector>

#include <kernel/printk/console.h>
#include <kernel/types.h>

#include "host_doubles.h"

namespace printk_fixture {

// Empties the ring and the console list, puts the log's settings back and resets every host
// double; the running task is host_double::task(0), named "tester".
void reset();

} // namespace printk_fixture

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

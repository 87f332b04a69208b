// Holds the uevent helper off for a scope, for cases and benchmarks that make and remove
// objects: with a helper set, each event would start a helper process that runs after the
// scope, inside whatever is measured or checked next.
#pragma once

#include <kernel/device/kobject.h>
#include <lib/string.h>

namespace kernel {

struct uevent_helper_off {
	char saved[sizeof(uevent_helper)];
	uevent_helper_off()
	{
		memcpy(saved, uevent_helper, sizeof(saved));
		uevent_helper[0] = '\0';
	}
	~uevent_helper_off() { memcpy(uevent_helper, saved, sizeof(saved)); }
	uevent_helper_off(const uevent_helper_off &) = delete;
	uevent_helper_off &operator=(const uevent_helper_off &) = delete;
};

} // namespace kernel

// The kernel object the device-mapper embeds in its holder record, followed by the
// completion its last reference signals, so that the owner can wait and then free.
#pragma once

#include <kernel/device/kobject.h>
#include <kernel/sched/completion.h>

namespace kernel {

struct dm_kobject_holder {
	kobject kobj;
	completion released;
};

// The release of the embedded object: signals the completion behind it.
void dm_kobject_release(kobject *kobj);

} // namespace kernel

// Misc devices: small drivers that need one character node each share major 10 and are
// told apart by minor. Each registered entry gets a device in the class "misc" and a line
// in /proc/misc; opening a node hands the file to the entry's operations.
//
// All calls may sleep; misc_mutex (inside misc.cpp) guards the registry.
#pragma once

#include <kernel/types.h>
#include <lib/list.h>
#include <uapi/dev/major.h>

namespace kernel {

struct device;
struct file_operations;

// Asks misc_register for a minor from the dynamic range (63 downwards).
constexpr int MISC_DYNAMIC_MINOR = 255;

struct misc_entry {
	int minor;			// MISC_DYNAMIC_MINOR: set by misc_register
	const char *name;
	const file_operations *fops;
	list_link list;			// on the registry while registered
	device *parent;			// may be null
	device *this_device;		// the class device, set by misc_register
	const char *nodename;		// optional path below /dev
	u16 mode;			// node mode; 0: the class default
};

// 0, -EBUSY (minor taken or no dynamic minor left) or the error of device creation.
[[nodiscard]] int misc_register(misc_entry *misc);
// 0, or -EINVAL (with a warning) for an entry that is not registered.
[[nodiscard]] int misc_deregister(misc_entry *misc);

} // namespace kernel

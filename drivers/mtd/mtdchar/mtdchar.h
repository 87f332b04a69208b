// What the MTD character devices' files share: the open file's record and the command
// handler the ioctl runs under the devices' one mutex.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct file;
struct inode;
struct mtd_device;

// One open file, its private data. mode is an MTD_FILE_MODE_* value.
struct mtd_file {
	mtd_device *mtd;
	inode *device_inode;
	u32 mode;
};

// The 'M' commands and the two block ones MTD devices answer; -ENOTTY for others.
[[nodiscard]] long mtdchar_command(file *f, unsigned cmd, unsigned long arg);

} // namespace kernel

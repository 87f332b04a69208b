// Unmounting a jffs2 mount that a test task made: the task's closed files and unmounted
// trees are released later, so the files are released first, then the test waits until the
// superblock has let go of the flash.
#pragma once

#include <kernel/file/file.h>
#include <kernel/fs/mount.h>
#include <kernel/mtd/mtd.h>
#include <kernel/time/timer.h>
#include <ktest/namei_test_fixture.h>

namespace kernel {

// The unmount's result; after a successful one the caller finds mtd's use count 0 unless
// the flash is still held after a second.
inline long
jffs2_test_umount(const char *dir, const mtd_device *mtd)
{
	fput_deferred_flush();
	long ret = sys_umount(uname(dir));
	for (int tries = 0; !ret && mtd->use_count && tries < 100; tries++)
		msleep(10);
	return ret;
}

} // namespace kernel

// The built-in initial file system: "newc" cpio archives unpacked into the working
// directory (the root of "rootfs" at boot). Boot-only: everything here is freed with the
// boot-only region, and one unpack runs at a time.
#pragma once

#include <kernel/types.h>

namespace kernel {

// The init function at the end of the "fs" level: unpacks the built-in archive (an error
// stops the system) and then an initial ramdisk's (an error is reported). 0.
int initramfs_populate();

// Unpacks a buffer of one or more archives (zero bytes may lie between them) into the
// working directory. Returns null, or the first error message; what was created before
// the error stays. May sleep.
[[nodiscard]] const char *initramfs_unpack(const char *buffer, unsigned long length);

// Feeds bytes to the running unpack until it waits for more; the number of bytes consumed.
long initramfs_write_buffer(const char *buffer, unsigned long length);

// A decompressor's output callback: the count given, or -1 once an error is recorded.
long initramfs_flush_buffer(void *buffer, unsigned long length);

// The file-system steps of an unpack (initramfs_files.cpp), on kernel names relative to
// the working directory.
//
// Removes what is at path when its file type differs from mode's (a directory with rmdir,
// anything else with unlink); a missing path is left alone.
void initramfs_clean_path(const char *path, u16 mode);
// Writes all of count bytes to fd, retrying interrupted and would-block writes: the bytes
// written, or the error when nothing was.
long initramfs_write_all(int fd, const char *buffer, unsigned long count);
// Sets the access and modification times of path (not following a final link).
void initramfs_set_mtime(const char *path, u32 mtime);
// Owner and mode of an open file or of a path (the path form never follows a link).
void initramfs_fd_set_owner(int fd, u32 uid, u32 gid, u16 mode);
void initramfs_path_set_owner(const char *path, u32 uid, u32 gid, u16 mode);
void initramfs_link_set_owner(const char *path, u32 uid, u32 gid);
// Sizes an open file to length bytes.
void initramfs_fd_truncate(int fd, u32 length);

} // namespace kernel

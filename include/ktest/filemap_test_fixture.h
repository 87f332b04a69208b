// For the in-kernel tests of the page cache: a regular file on a private ramfs, opened for
// reading and writing, with kernel buffers passed as user memory (a kernel thread's
// address limit lets them through).
#pragma once

#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <ktest/fs_test_fixture.h>
#include <lib/err.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

struct cached_file_fixture {
	ramfs_mount_fixture mount;
	dentry *d = nullptr;
	file *f = nullptr;
	inode *node = nullptr;
	address_space *mapping = nullptr;

	explicit cached_file_fixture(u32 flags = O_RDWR | O_LARGEFILE)
	{
		if (mount.error)
			return;
		d = ramfs_mount_fixture::create(mount.root, "data");
		if (!d)
			return;
		const path p = {nullptr, d};
		f = dentry_open(&p, flags, nullptr);
		if (IS_ERR(f)) {
			f = nullptr;
			return;
		}
		node = d->inode;
		mapping = node->mapping;
	}
	~cached_file_fixture()
	{
		if (f)
			fput(f);
		fput_deferred_flush();
		dput(d);
	}

	bool ready() const { return f; }

	ssize_t
	write_at(const void *buf, size_t n, s64 pos)
	{
		return vfs_write(f, user_ptr<const char>(reinterpret_cast<uintptr_t>(buf)), n, &pos);
	}

	ssize_t
	read_at(void *buf, size_t n, s64 pos)
	{
		return vfs_read(f, user_ptr<char>(reinterpret_cast<uintptr_t>(buf)), n, &pos);
	}

	// Fills the file with n bytes of c from 0.
	bool
	fill(char c, size_t n)
	{
		static char chunk[4096];
		for (char &b : chunk)
			b = c;
		for (size_t done = 0; done < n;) {
			const size_t step = n - done < sizeof chunk ? n - done : sizeof chunk;
			if (write_at(chunk, step, s64(done)) != ssize_t(step))
				return false;
			done += step;
		}
		return true;
	}

	// The byte at pos as the cached page holds it, or -1 when the page is not cached.
	int
	cached_byte(s64 pos)
	{
		page *pg = find_get_page(mapping, static_cast<unsigned long>(pos >> 12));
		if (!pg)
			return -1;
		const int b = static_cast<unsigned char *>(page_address(pg))[pos & 4095];
		put_page(pg);
		return b;
	}
};

} // namespace kernel

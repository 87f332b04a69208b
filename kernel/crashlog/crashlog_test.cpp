// What start-up makes of the block the last run left: only a block with the magic and a
// length inside the text becomes a file of exactly that length, and every block is reset.
#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/inode.h>
#include <kernel/ktest.h>
#include <lib/env.h>
#include <lib/string.h>

#include "crashlog_block.h"

namespace kernel {

KTEST(crashlog, a_block_is_shown_only_with_the_magic_and_a_valid_length)
{
	struct {
		u32 magic, len;
		bool file;
	} cases[] = {
		{CRASHLOG_MAGIC, 0, false},
		{CRASHLOG_MAGIC, 1, true},
		{CRASHLOG_MAGIC, CRASHLOG_TEXT_SIZE, true},
		{CRASHLOG_MAGIC, CRASHLOG_TEXT_SIZE + 1, false},
		{CRASHLOG_MAGIC, 0xffffffff, false},
		{CRASHLOG_MAGIC ^ 1, 100, false},
	};
	auto *block = static_cast<crashlog_block *>(kmalloc(sizeof(crashlog_block), GFP_KERNEL));
	KTEST_ASSERT(block);
	for (const auto &c : cases) {
		// Binary bytes, the last text byte marked: the copy must end exactly there.
		for (u32 i = 0; i < CRASHLOG_TEXT_SIZE; i++)
			block->text[i] = char(i * 7);
		block->magic = c.magic;
		block->len = c.len;
		debugfs_blob blob = {};
		dentry *file = crashlog_expose(block, "crashlog_test", &blob);
		KTEST_EXPECT_EQ(file != nullptr, c.file);
		KTEST_EXPECT_EQ(block->magic, CRASHLOG_MAGIC);
		KTEST_EXPECT_EQ(block->len, 0u);
		if (!file)
			continue;
		KTEST_EXPECT_EQ(blob.size, c.len);
		KTEST_EXPECT_EQ(file->inode->i_mode & 0777, 0700);
		KTEST_EXPECT_EQ(memcmp(blob.data, block->text, c.len), 0);
		debugfs_remove(file);
		kfree(blob.data);
	}
	kfree(block);
}

} // namespace kernel

// An inode's used space, kept as whole 512-byte blocks plus a remainder of 0-511 bytes so
// that file systems can account byte by byte without losing the block count stat reports.
#include <kernel/fs/inode.h>
#include <kernel/fs/stat.h>

namespace kernel {

void
inode_add_bytes(inode *node, s64 bytes)
{
	node->blocks += u64(bytes) >> 9;
	node->bytes += u16(bytes & 511);
	if (node->bytes >= 512) {
		node->blocks++;
		node->bytes -= 512;
	}
}

void
__inode_sub_bytes(inode *node, s64 bytes)
{
	node->blocks -= u64(bytes) >> 9;
	u16 rest = u16(bytes & 511);
	if (node->bytes < rest) {
		node->blocks--;
		node->bytes += 512;
	}
	node->bytes -= rest;
}

void
inode_sub_bytes(inode *node, s64 bytes)
{
	__inode_sub_bytes(node, bytes);
}

s64
inode_get_bytes(inode *node)
{
	return s64(node->blocks << 9) + node->bytes;
}

void
inode_set_bytes(inode *node, s64 bytes)
{
	node->blocks = u64(bytes) >> 9;
	node->bytes = u16(bytes & 511);
}

} // namespace kernel

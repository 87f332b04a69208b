// Which command opcodes a caller without the raw-I/O capability may send: read-safe ones
// on any open device, write-safe ones on a device opened for writing. Filled at start-up
// and never changed.
#include <kernel/block/blkdev.h>
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <lib/compiler.h>
#include <uapi/capability.h>

namespace kernel {

namespace {

struct opcode_set {
	u32 bits[8];

	void add(u8 op) { bits[op / 32] |= 1u << (op % 32); }
	bool has(u8 op) const { return bits[op / 32] & (1u << (op % 32)); }
};

opcode_set read_safe, write_safe;

constexpr u8 read_safe_ops[] = {
	0x00, 0x03, 0x08, 0x12, 0x1a, 0x1b, 0x1c, 0x23, 0x25, 0x28, 0x2b, 0x2f, 0x37, 0x3c, 0x3e,
	0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x4a, 0x4b, 0x4d, 0x4e, 0x51, 0x52, 0x5a, 0x5c,
	0x88, 0x8f, 0x9e, 0xa0, 0xa3, 0xa4, 0xa8, 0xac, 0xad, 0xb9, 0xba, 0xbc, 0xbe,
};
static_assert(sizeof read_safe_ops == 43);

constexpr u8 write_safe_ops[] = {
	0x04, 0x0a, 0x15, 0x19, 0x1e, 0x2a, 0x2e, 0x35, 0x3f, 0x4c, 0x53, 0x54, 0x55, 0x58,
	0x5b, 0x5d, 0x8a, 0xa1, 0xa2, 0xa3, 0xa6, 0xa7, 0xaa, 0xae, 0xb6, 0xbb, 0xbf, 0xea,
};
static_assert(sizeof write_safe_ops == 28);

__init int
cmd_filter_init()
{
	for (u8 op : read_safe_ops)
		read_safe.add(op);
	for (u8 op : write_safe_ops)
		write_safe.add(op);
	return 0;
}
fs_initcall(cmd_filter_init);

} // namespace

int
blk_verify_command(const u8 *cdb, bool has_write_perm)
{
	if (capable(CAP_SYS_RAWIO))
		return 0;
	if (read_safe.has(cdb[0]))
		return 0;
	if (write_safe.has(cdb[0]) && has_write_perm)
		return 0;
	return -EPERM;
}

} // namespace kernel

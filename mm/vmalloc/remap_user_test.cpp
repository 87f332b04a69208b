// vmalloc memory mapped into a user area, as a driver's mmap does: the pages show through
// the user addresses, the area gains its flags, and bad requests are refused.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/vmalloc.h>
#include <ktest/test_address_space.h>

namespace kernel {

namespace {

constexpr u32 base = 0x10000000;

} // namespace

KTEST(remap_vmalloc_range, user_addresses_show_the_kernel_pages)
{
	auto *block = static_cast<u32 *>(vmalloc_user(3 * 4096));
	KTEST_ASSERT(block);
	for (u32 i = 0; i < 3; i++)
		block[i * 1024] = 0xbeef0000 + i;
	{
		test_address_space s;
		constexpr u32 shared = MAP_SHARED | MAP_ANONYMOUS | MAP_FIXED;
		KTEST_EXPECT_EQ(s.map(base, 0x3000, PROT_READ | PROT_WRITE, shared), long(base));
		KTEST_EXPECT_EQ(s.map(base + 0x10000, 0x2000, PROT_READ, shared), long(base + 0x10000));
		vm_area_struct *whole = s.at(base), *part = s.at(base + 0x10000);
		KTEST_EXPECT_EQ(remap_vmalloc_range(whole, block, 0), 0);
		KTEST_EXPECT_EQ(whole->vm_flags & (VMA_DONTEXPAND | VMA_DONTDUMP),
				VMA_DONTEXPAND | VMA_DONTDUMP);
		u32 word = 0;
		for (u32 i = 0; i < 3; i++) {
			KTEST_EXPECT(s.read_word(base + i * 4096, &word));
			KTEST_EXPECT_EQ(word, 0xbeef0000 + i);
		}
		KTEST_EXPECT(s.write_word(base + 4096 + 8, 0x600d));
		KTEST_EXPECT_EQ(block[1024 + 2], 0x600du);
		// From page 1 on: the last two pages of the block.
		KTEST_EXPECT_EQ(remap_vmalloc_range(part, block, 1), 0);
		KTEST_EXPECT(s.read_word(base + 0x10000, &word));
		KTEST_EXPECT_EQ(word, 0xbeef0001u);

		void *plain = vmalloc(4096);
		void *small = kmalloc(64, GFP_KERNEL);
		auto *bytes = reinterpret_cast<char *>(block);
		const u32 elsewhere = base + 0x20000;
		const struct {
			u32 user;
			void *kernel;
			u32 size;
			int want;
		} cases[] = {
			{elsewhere + 1, block, 4096, -EINVAL},		// unaligned user address
			{elsewhere, bytes + 8, 4096, -EINVAL},		// unaligned kernel address
			{elsewhere, plain, 4096, -EINVAL},		// not made for user space
			{elsewhere, small, 4096, -EINVAL},		// not vmalloc memory
			{elsewhere, bytes + 0x2000, 0x1001, -EINVAL},	// into the guard page
			{elsewhere, block, 4 * 4096, -EINVAL},
			{part->end, block, 4096, -EFAULT},		// past the user area
		};
		for (const auto &c : cases)
			KTEST_EXPECT_EQ(remap_vmalloc_range_partial(part, c.user, c.kernel, c.size),
					c.want);
		// A page offset past the block, and one that would wrap round the address space.
		KTEST_EXPECT_EQ(remap_vmalloc_range(part, block, 2), -EINVAL);
		KTEST_EXPECT_EQ(remap_vmalloc_range(part, block, 0xfffff), -EINVAL);
		vfree(plain);
		kfree(small);
	}
	// The address space let go of the pages: the block frees as usual.
	vfree(block);
}

} // namespace kernel

// DMA pools from a driver's side: block layout against the boundary, every block of a page
// handed out, bad and double frees reported without harm, the "pools" text and the file that shows it. The blocks are
// coherent (uncached) memory, so the cases write into them to prove that no two overlap.
#include <asm/mm/dma_mapping.h>
#include <kernel/device/device.h>
#include <kernel/fstypes/kernfs.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/dmapool.h>
#include <kernel/mm/gfp.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

// A root device for the length of a case: pools show in its "pools" file.
struct test_device {
	device *dev;
	explicit test_device(const char *name) : dev(root_device_register(name)) {}
	~test_device()
	{
		if (!IS_ERR_OR_NULL(dev))
			root_device_unregister(dev);
	}
	test_device(const test_device &) = delete;
	test_device &operator=(const test_device &) = delete;
};

// Whether the device's directory holds the file.
bool
has_file(device *dev, const char *name)
{
	kernfs_node *kn = kernfs_find_and_get(dev->kobj.node, name);
	kernfs_put(kn);
	return kn != nullptr;
}

struct block {
	u8 *vaddr;
	dma_addr_t dma;
};

} // namespace

KTEST(dmapool, blocks_keep_off_the_boundary_and_fill_the_whole_page)
{
	test_device device_a("dmapool-ktest-a");
	device *const dev_a = device_a.dev;
	const struct {
		size_t size, align, boundary;
		size_t block_size, per_page;
	} cases[] = {
		{60, 16, 0, 64, 64},		// the last block ends at the page's end
		{3000, 0, 0, 3000, 1},
		{32, 0, 1024, 32, 128},		// blocks that end at a boundary are used
		{48, 8, 1024, 48, 84},		// 21 per 1 KiB, the rest of each skipped
		{64, 0, 64, 64, 64},
		{1, 0, 0, 4, 1024},
		{4096, 0, 0, 4096, 1},
		{6000, 0, 0, 6000, 1},		// a page block of its own size
		{100, 4, 8192, 100, 40},	// a boundary past the page: no block runs over
		{3000, 0, 8192, 3000, 1},
	};
	static block blocks[1025];
	for (const auto &c : cases) {
		dma_pool *pool = dma_pool_create("ktest", dev_a, c.size, c.align, c.boundary);
		KTEST_EXPECT(pool);
		if (!pool)
			continue;
		size_t allocation = c.block_size > 4096 ? c.block_size : 4096;
		size_t boundary = c.boundary && c.boundary < allocation ? c.boundary : allocation;
		size_t n = c.per_page + 1;
		for (size_t i = 0; i < n; i++) {
			blocks[i].vaddr = static_cast<u8 *>(
				dma_pool_alloc(pool, GFP_KERNEL, &blocks[i].dma));
			KTEST_ASSERT(blocks[i].vaddr);
			memset(blocks[i].vaddr, int(i & 0xff), c.block_size);
		}
		// The first page's blocks, then the first block of a second page.
		dma_addr_t base = blocks[0].dma;
		for (size_t i = 0; i < c.per_page; i++) {
			size_t off = blocks[i].dma - base;
			KTEST_EXPECT(off + c.block_size <= allocation);
			KTEST_EXPECT_EQ(off / boundary, (off + c.block_size - 1) / boundary);
			KTEST_EXPECT_EQ(blocks[i].vaddr - blocks[0].vaddr, ssize_t(off));
			if (c.align)
				KTEST_EXPECT_EQ(blocks[i].dma % c.align, 0u);
		}
		KTEST_EXPECT(blocks[c.per_page].dma - base >= allocation);
		for (size_t i = 0; i < n; i++)
			for (size_t k = 0; k < c.block_size; k += 7)
				if (blocks[i].vaddr[k] != u8(i & 0xff)) {
					KTEST_EXPECT(!"blocks overlap");
					k = c.block_size;
					i = n;
				}

		static char text[4096];
		dma_pools_show(dev_a, text);
		char line[96];
		scnprintf(line, sizeof(line), "poolinfo - 0.1\n%-16s %4u %4zu %4zu %2u\n", "ktest",
			  unsigned(n), 2 * c.per_page, c.block_size, 2u);
		KTEST_EXPECT_STREQ(text, line);

		for (size_t i = 0; i < n; i++)
			dma_pool_free(pool, blocks[i].vaddr, blocks[i].dma);
		dma_pool_destroy(pool);
	}
}

KTEST(dmapool, bad_and_double_frees_are_reported_and_change_nothing)
{
	test_device device_a("dmapool-ktest-a");
	device *const dev_a = device_a.dev;
	dma_pool *pool = dma_pool_create("ktest-free", dev_a, 32, 0, 0);
	KTEST_ASSERT(pool);
	block a, b;
	a.vaddr = static_cast<u8 *>(dma_pool_alloc(pool, GFP_KERNEL, &a.dma));
	b.vaddr = static_cast<u8 *>(dma_pool_alloc(pool, GFP_KERNEL, &b.dma));
	KTEST_ASSERT(a.vaddr && b.vaddr);

	const struct {
		void *vaddr;
		dma_addr_t dma;
		const char *message;
	} bad[] = {
		{a.vaddr, a.dma + 0x100000, "(bad dma)"},
		{a.vaddr + 4, a.dma + 4, "(bad vaddr)"},
		{b.vaddr, a.dma, "(bad vaddr)"},
	};
	for (const auto &f : bad) {
		u32 mark = ktest_log_mark();
		dma_pool_free(pool, f.vaddr, f.dma);
		KTEST_EXPECT(ktest_logged_since(mark, f.message));
	}

	dma_pool_free(pool, a.vaddr, a.dma);
	u32 mark = ktest_log_mark();
	dma_pool_free(pool, a.vaddr, a.dma);
	KTEST_EXPECT(ktest_logged_since(mark, "dma_pool_free ktest-free, dma "));
	KTEST_EXPECT(ktest_logged_since(mark, "already free"));

	// The block went onto the free chain once: two allocations get two blocks.
	block x, y;
	x.vaddr = static_cast<u8 *>(dma_pool_alloc(pool, GFP_KERNEL, &x.dma));
	y.vaddr = static_cast<u8 *>(dma_pool_alloc(pool, GFP_KERNEL, &y.dma));
	KTEST_EXPECT(x.vaddr && y.vaddr && x.vaddr != y.vaddr);
	KTEST_EXPECT(x.vaddr != b.vaddr && y.vaddr != b.vaddr);

	static char text[4096];
	dma_pools_show(dev_a, text);
	KTEST_EXPECT_STREQ(text, "poolinfo - 0.1\nktest-free          3  128   32  1\n");
	dma_pool_free(pool, b.vaddr, b.dma);
	dma_pool_free(pool, x.vaddr, x.dma);
	dma_pool_free(pool, y.vaddr, y.dma);
	dma_pool_destroy(pool);
}

KTEST(dmapool, impossible_layouts_make_no_pool)
{
	test_device device_a("dmapool-ktest-a");
	device *const dev_a = device_a.dev;
	const struct {
		size_t size, align, boundary;
	} cases[] = {
		{0, 0, 0},
		{32, 3, 0},
		{32, 0, 1000},
		{32, 0, 16},
		{0xffffffff, 0, 0},
		{0xfffffff0, 16, 0},
		{16, 0x80000000, 0},
		{4096, 0, 2048},
		{8u << 20, 0, 0},
	};
	for (const auto &c : cases)
		KTEST_EXPECT(!dma_pool_create("ktest-bad", dev_a, c.size, c.align, c.boundary));
}

KTEST(dmapool, pools_text_lists_the_devices_own_pools_newest_first)
{
	test_device device_a("dmapool-ktest-a");
	device *const dev_a = device_a.dev;
	test_device device_b("dmapool-ktest-b");
	device *const dev_b = device_b.dev;
	dma_pool *p1 = dma_pool_create("first", dev_b, 16, 0, 0);
	dma_pool *p2 = dma_pool_create("a-name-longer-than-31-characters-is-cut", dev_b, 128, 0, 0);
	dma_pool *other = dma_pool_create("other", dev_a, 16, 0, 0);
	KTEST_EXPECT(p1 && p2 && other);
	static char text[4096];
	dma_pools_show(dev_b, text);
	KTEST_EXPECT_STREQ(text, "poolinfo - 0.1\n"
				 "a-name-longer-than-31-character    0    0  128  0\n"
				 "first               0    0   16  0\n");
	dma_pool_destroy(p1);
	dma_pool_destroy(p2);
	dma_pool_destroy(other);
	dma_pools_show(dev_b, text);
	KTEST_EXPECT_STREQ(text, "poolinfo - 0.1\n");
}

KTEST(dmapool, destroying_a_busy_pool_keeps_the_busy_page)
{
	test_device device_a("dmapool-ktest-a");
	device *const dev_a = device_a.dev;
	dma_pool *pool = dma_pool_create("ktest-busy", dev_a, 4096, 0, 0);
	KTEST_ASSERT(pool);
	block a, b;
	a.vaddr = static_cast<u8 *>(dma_pool_alloc(pool, GFP_KERNEL, &a.dma));
	b.vaddr = static_cast<u8 *>(dma_pool_alloc(pool, GFP_KERNEL, &b.dma));
	KTEST_EXPECT(a.vaddr && b.vaddr);
	if (b.vaddr)
		dma_pool_free(pool, b.vaddr, b.dma);
	u32 mark = ktest_log_mark();
	dma_pool_destroy(pool);
	KTEST_EXPECT(ktest_logged_since(mark, "dma_pool_destroy ktest-busy, "));
	KTEST_EXPECT(ktest_logged_since(mark, " busy"));
	// The busy page stays the device's; it is still writable memory.
	if (a.vaddr)
		memset(a.vaddr, 0, 4096);
}

KTEST(dmapool, pools_file_exists_exactly_while_the_device_has_a_pool)
{
	test_device a("dmapool-ktest-a");
	KTEST_EXPECT(!has_file(a.dev, "pools"));
	dma_pool *first = dma_pool_create("first", a.dev, 16, 0, 0);
	KTEST_EXPECT(first && has_file(a.dev, "pools"));
	dma_pool *second = dma_pool_create("second", a.dev, 16, 0, 0);
	KTEST_EXPECT(!dma_pool_create("refused", a.dev, 0, 0, 0));
	dma_pool_destroy(first);
	KTEST_EXPECT(has_file(a.dev, "pools"));
	dma_pool_destroy(second);
	KTEST_EXPECT(!has_file(a.dev, "pools"));
	// A pool without a device shows nowhere.
	dma_pool *lone = dma_pool_create("lone", nullptr, 16, 0, 0);
	KTEST_EXPECT(lone);
	dma_pool_destroy(lone);
}

} // namespace kernel

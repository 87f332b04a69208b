// The block-cipher walks over scatter lists: entries split inside a block, entries that
// cross a page, misaligned data and IVs, chained arrays, and the failures (partial blocks,
// no memory). A chaining test cipher with a 16-byte block checks every result against the
// same chain computed over one contiguous buffer, and sees every address the walk hands it.
// Also the page services the walks call: a page descriptor here is the page's address.
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <crypto/blkcipher.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/pagefault.h>

#include "kernel_errno.h"
#include "host_doubles.h"
#include "walk_pages_double.h"

namespace walk_pages {
int fault_disables;
int fault_depth;
int live_pages;
bool fail_pages;
int flushes;
} // namespace walk_pages

namespace kernel {

void *
page_address(const page *pg)
{
	return const_cast<page *>(pg);
}

page *
virt_to_page(const void *addr)
{
	return reinterpret_cast<page *>(reinterpret_cast<uintptr_t>(addr) & ~uintptr_t(4095));
}

// The frame number of a page is its address in pages.
unsigned long
page_to_pfn(const page *pg)
{
	return reinterpret_cast<uintptr_t>(pg) / 4096;
}

page *
pfn_to_page(unsigned long pfn)
{
	return reinterpret_cast<page *>(uintptr_t(pfn) * 4096);
}

unsigned long
__get_free_pages(gfp_t, unsigned order)
{
	if (walk_pages::fail_pages)
		return 0;
	walk_pages::live_pages++;
	return reinterpret_cast<unsigned long>(std::aligned_alloc(4096, 4096u << order));
}

void
free_pages(unsigned long addr, unsigned)
{
	if (addr)
		walk_pages::live_pages--;
	std::free(reinterpret_cast<void *>(addr));
}

void
pagefault_disable()
{
	walk_pages::fault_disables++;
	walk_pages::fault_depth++;
}

void
pagefault_enable()
{
	walk_pages::fault_depth--;
}

void
__flush_dcache_page(page *)
{
	walk_pages::flushes++;
}

} // namespace kernel

namespace {

using kernel::u8;

constexpr unsigned block = 16;
bool misaligned_handed_over;
int steps;

// out = in XOR chain, chain = out, block by block: the result depends on every byte's
// place in the whole run, so a lost, repeated or misplaced byte shows.
void
chain_blocks(u8 *dst, const u8 *src, unsigned n, u8 *iv)
{
	for (; n >= block; n -= block, src += block, dst += block) {
		for (unsigned i = 0; i < block; i++)
			dst[i] = src[i] ^ iv[i];
		std::memcpy(iv, dst, block);
	}
}

int
chain_encrypt(kernel::blkcipher_call_desc *desc, kernel::scatterlist *dst,
	      kernel::scatterlist *src, unsigned int nbytes)
{
	kernel::blkcipher_walk walk;
	kernel::blkcipher_walk_init(&walk, dst, src, nbytes);
	int err = kernel::blkcipher_walk_virt(desc, &walk);
	while (walk.nbytes) {
		steps++;
		if ((reinterpret_cast<uintptr_t>(walk.src.virt.addr) |
		     reinterpret_cast<uintptr_t>(walk.dst.virt.addr) |
		     reinterpret_cast<uintptr_t>(walk.iv)) & 3)
			misaligned_handed_over = true;
		chain_blocks(walk.dst.virt.addr, walk.src.virt.addr, walk.nbytes, walk.iv);
		err = kernel::blkcipher_walk_done(desc, &walk, walk.nbytes % block);
	}
	return err;
}

kernel::crypto_alg
chain_alg()
{
	kernel::crypto_alg alg;
	std::memset(&alg, 0, sizeof(alg));
	alg.flags = kernel::CRYPTO_ALG_TYPE_BLKCIPHER;
	alg.block_size = block;
	alg.align_mask = 3;
	std::strcpy(alg.name, "chain16");
	alg.type = &kernel::crypto_blkcipher_type;
	alg.u.blkcipher.encrypt = chain_encrypt;
	alg.u.blkcipher.decrypt = chain_encrypt;
	alg.u.blkcipher.ivsize = block;
	return alg;
}

// A piece of a list: where in the arena, how long.
struct piece {
	size_t at;
	unsigned len;
};

// Lists over an arena of whole pages; with chained set every piece sits in an array of its
// own, linked to the next array by a chain entry.
class list_builder {
public:
	explicit list_builder(u8 *arena) : arena(arena) {}

	kernel::scatterlist *build(const std::vector<piece> &pieces, bool chained)
	{
		arrays.emplace_back(pieces.size() * 2);
		auto &sg = arrays.back();
		std::memset(sg.data(), 0, sg.size() * sizeof(sg[0]));
		for (size_t i = 0; i < pieces.size(); i++) {
			size_t slot = chained ? 2 * i : i;
			kernel::sg_set_buf(&sg[slot], arena + pieces[i].at, pieces[i].len);
			if (chained && i + 1 < pieces.size())
				sg[slot + 1].page_link = reinterpret_cast<uintptr_t>(&sg[slot + 2]) |
							 kernel::SG_CHAIN_MARK;
		}
		kernel::sg_mark_end(&sg[chained ? 2 * (pieces.size() - 1) : pieces.size() - 1]);
		return sg.data();
	}

private:
	u8 *arena;
	std::vector<std::vector<kernel::scatterlist>> arrays;
};

class blkcipher_walk_fixture : public ::testing::Test {
protected:
	static constexpr size_t arena_size = 4 * 4096;

	void SetUp() override
	{
		host_double::reset();
		walk_pages::fault_disables = 0;
		walk_pages::fail_pages = false;
		misaligned_handed_over = false;
		steps = 0;
		arena = static_cast<u8 *>(std::aligned_alloc(4096, arena_size));
		out_arena = static_cast<u8 *>(std::aligned_alloc(4096, arena_size));
		for (size_t i = 0; i < arena_size; i++)
			arena[i] = static_cast<u8>(i * 7 + 3);
		std::memset(out_arena, 0xee, arena_size);
		alg = chain_alg();
		tfm = static_cast<kernel::crypto_tfm *>(std::calloc(1, 256));
		tfm->alg = &alg;
	}

	void TearDown() override
	{
		EXPECT_EQ(walk_pages::fault_depth, 0) << "a mapping outlived its step";
		EXPECT_EQ(walk_pages::live_pages, 0);
		EXPECT_EQ(host_double::live_allocations, 0);
		EXPECT_FALSE(misaligned_handed_over);
		std::free(tfm);
		std::free(arena);
		std::free(out_arena);
	}

	// The plaintext the pieces hold, in list order.
	std::vector<u8> gather(const u8 *base, const std::vector<piece> &pieces)
	{
		std::vector<u8> bytes;
		for (const auto &p : pieces)
			bytes.insert(bytes.end(), base + p.at, base + p.at + p.len);
		return bytes;
	}

	int run(kernel::scatterlist *dst, kernel::scatterlist *src, unsigned nbytes, u8 *iv)
	{
		kernel::blkcipher_call_desc desc = {tfm, iv, 0};
		int err = alg.u.blkcipher.encrypt(&desc, dst, src, nbytes);
		flags = desc.flags;
		return err;
	}

	u8 *arena;
	u8 *out_arena;
	kernel::crypto_alg alg;
	kernel::crypto_tfm *tfm;
	kernel::u32 flags = 0;
};

struct walk_case {
	const char *what;
	std::vector<piece> src;
	std::vector<piece> dst;		// empty: in place
	bool chained;
	bool no_bounce_page;
};

TEST_F(blkcipher_walk_fixture, steps_match_one_contiguous_run)
{
	const walk_case cases[] = {
		{"one aligned entry", {{0, 64}}, {}, false, false},
		{"block split 10 + 6 over entries", {{0, 10}, {100, 6}, {200, 48}}, {}, false, false},
		{"entry crossing a page", {{4090, 32}, {8192, 32}}, {}, false, false},
		{"misaligned entry", {{1, 64}}, {}, false, false},
		{"misaligned without a bounce page", {{1, 64}}, {}, false, true},
		{"chained arrays", {{0, 10}, {300, 22}, {600, 32}}, {}, true, false},
		{"separate destination split elsewhere", {{0, 40}, {500, 24}},
		 {{3, 7}, {900, 50}, {2000, 7}}, true, false},
		{"long run over pages", {{0, 3 * 4096}}, {{16, 3 * 4096}}, false, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		walk_pages::fail_pages = c.no_bounce_page;
		std::memset(out_arena, 0xee, arena_size);
		std::vector<u8> plain = gather(arena, c.src);
		std::vector<u8> expect(plain.size());
		u8 expect_iv[block] = {1, 2, 3};
		chain_blocks(expect.data(), plain.data(), plain.size(), expect_iv);

		list_builder lists(arena);
		list_builder out_lists(out_arena);
		kernel::scatterlist *src = lists.build(c.src, c.chained);
		kernel::scatterlist *dst = c.dst.empty() ? src : out_lists.build(c.dst, c.chained);
		alignas(4) u8 iv[block] = {1, 2, 3};
		ASSERT_EQ(run(dst, src, plain.size(), iv), 0);

		std::vector<u8> got = c.dst.empty() ? gather(arena, c.src) : gather(out_arena, c.dst);
		EXPECT_EQ(got, expect);
		EXPECT_EQ(std::memcmp(iv, expect_iv, block), 0);
		if (!c.dst.empty()) {
			EXPECT_EQ(out_arena[c.dst[0].at - 1], 0xee) << "wrote before the list";
		}
		// Restore the plaintext for the next case.
		for (size_t i = 0; i < arena_size; i++)
			arena[i] = static_cast<u8>(i * 7 + 3);
	}
}

TEST_F(blkcipher_walk_fixture, in_place_page_is_mapped_once_and_misaligned_iv_written_back)
{
	list_builder lists(arena);
	kernel::scatterlist *sg = lists.build({{64, 256}}, false);
	alignas(4) u8 iv_store[block + 1] = {};
	u8 *iv = iv_store + 1;
	iv[0] = 9;
	u8 expect_iv[block] = {9};
	std::vector<u8> expect(arena + 64, arena + 64 + 256);
	chain_blocks(expect.data(), expect.data(), 256, expect_iv);

	ASSERT_EQ(run(sg, sg, 256, iv), 0);
	EXPECT_EQ(steps, 1);
	EXPECT_EQ(walk_pages::fault_disables, 1);
	EXPECT_EQ(std::memcmp(arena + 64, expect.data(), 256), 0);
	EXPECT_EQ(std::memcmp(iv, expect_iv, block), 0);
}

TEST_F(blkcipher_walk_fixture, failures_end_the_walk_cleanly)
{
	list_builder lists(arena);
	u8 before[64];
	std::memcpy(before, arena, 64);
	alignas(4) u8 iv[block] = {5};

	// Nothing to do: the lists and the IV stay untouched.
	kernel::scatterlist *sg = lists.build({{0, 64}}, false);
	EXPECT_EQ(run(sg, sg, 0, nullptr), 0);
	EXPECT_EQ(steps, 0);
	EXPECT_EQ(walk_pages::fault_disables, 0);

	// 20 bytes: one block done, the partial one refused.
	sg = lists.build({{0, 20}}, false);
	EXPECT_EQ(run(sg, sg, 20, iv), -kEINVAL);
	EXPECT_TRUE(flags & kernel::CRYPTO_TFM_RES_BAD_BLOCK_LEN);
	EXPECT_NE(std::memcmp(arena, before, 16), 0);
	EXPECT_EQ(std::memcmp(arena + 16, before + 16, 4), 0);
	std::memcpy(arena, before, 64);

	// A split block needs the small buffer: without memory the walk stops.
	sg = lists.build({{0, 10}, {100, 54}}, false);
	host_double::fail_alloc_after = 0;
	EXPECT_EQ(run(sg, sg, 64, iv), -kENOMEM);

	// A misaligned IV must be moved: without memory nothing is done.
	alignas(4) u8 iv_store[block + 1] = {};
	steps = 0;
	host_double::fail_alloc_after = 0;
	EXPECT_EQ(run(sg, sg, 64, iv_store + 1), -kENOMEM);
	EXPECT_EQ(steps, 0);
}

TEST_F(blkcipher_walk_fixture, asynchronous_walk_writes_bounced_blocks_on_completion)
{
	list_builder lists(arena);
	list_builder out_lists(out_arena);
	kernel::scatterlist *src = lists.build({{0, 12}, {100, 36}, {300, 16}}, false);
	kernel::scatterlist *dst = out_lists.build({{0, 64}}, false);
	tfm->ops.ablkcipher.ivsize = block;
	std::vector<u8> plain = gather(arena, {{0, 12}, {100, 36}, {300, 16}});
	u8 iv[block] = {};
	std::vector<u8> expect(64);
	chain_blocks(expect.data(), plain.data(), 64, iv);
	std::memset(iv, 0, block);

	kernel::ablkcipher_request req;
	std::memset(&req, 0, sizeof(req));
	req.base.tfm = tfm;
	req.info = iv;
	kernel::ablkcipher_walk walk;
	kernel::ablkcipher_walk_init(&walk, dst, src, 64);
	int err = kernel::ablkcipher_walk_phys(&req, &walk);
	int bounced = 0;
	while (!err && walk.nbytes) {
		bounced += (walk.flags & kernel::ABLKCIPHER_WALK_SLOW) != 0;
		u8 *s = static_cast<u8 *>(kernel::page_address(walk.src.pg)) + walk.src.offset;
		u8 *d = static_cast<u8 *>(kernel::page_address(walk.dst.pg)) + walk.dst.offset;
		chain_blocks(d, s, walk.nbytes, iv);
		err = kernel::ablkcipher_walk_done(&req, &walk, walk.nbytes % block);
	}
	ASSERT_EQ(err, 0);
	EXPECT_EQ(bounced, 1);
	// The bounced block is still pending: its place in the destination is untouched.
	EXPECT_EQ(out_arena[0], 0xee);
	kernel::__ablkcipher_walk_complete(&walk);
	EXPECT_EQ(std::memcmp(out_arena, expect.data(), 64), 0);
}

} // namespace

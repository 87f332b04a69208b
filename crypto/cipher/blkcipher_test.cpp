// In-kernel cases of the block-cipher walks and the algorithm report that need neither an
// allocator nor page descriptors: walks that end before touching a page, and the report
// block of a static record.
#include <crypto/blkcipher.h>
#include <crypto/report.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <lib/string.h>

namespace kernel {

static crypto_alg ktest_block16 = {
	.link = {&ktest_block16.link, &ktest_block16.link},
	.users = {&ktest_block16.users, &ktest_block16.users},
	.flags = CRYPTO_ALG_TYPE_BLKCIPHER | CRYPTO_ALG_TESTED,
	.block_size = 16,
	.ctx_size = 0,
	.align_mask = 3,
	.priority = 300,
	.refcnt = {1},
	.name = "ktest-blk",
	.driver_name = "ktest-blk-generic",
	.type = &crypto_blkcipher_type,
	.u = {.blkcipher = {
		.setkey = nullptr,
		.encrypt = nullptr,
		.decrypt = nullptr,
		.geniv = nullptr,
		.min_keysize = 16,
		.max_keysize = 32,
		.ivsize = 16,
	}},
	.init = nullptr,
	.exit = nullptr,
	.destroy = nullptr,
	.owner = nullptr,
};

KTEST(blkcipher, walks_without_whole_blocks_touch_no_page)
{
	static crypto_tfm tfm;
	tfm.alg = &ktest_block16;
	alignas(4) u8 iv[16] = {};
	scatterlist sg;
	sg.page_link = SG_END_MARK;
	sg.offset = 0;
	sg.length = 10;

	blkcipher_call_desc desc = {&tfm, iv, 0};
	blkcipher_walk walk;
	blkcipher_walk_init(&walk, &sg, &sg, 0);
	KTEST_EXPECT_EQ(blkcipher_walk_virt(&desc, &walk), 0);
	KTEST_EXPECT_EQ(walk.nbytes, 0u);

	// Ten bytes are less than one block: refused before any page is mapped.
	blkcipher_walk_init(&walk, &sg, &sg, 10);
	KTEST_EXPECT_EQ(blkcipher_walk_virt(&desc, &walk), -EINVAL);
	KTEST_EXPECT(desc.flags & CRYPTO_TFM_RES_BAD_BLOCK_LEN);
	KTEST_EXPECT_EQ(walk.nbytes, 0u);
}

struct ktest_text {
	crypto_report_text sink;
	char buf[512];
	size_t len;
};

static void
ktest_text_append(crypto_report_text *text, const char *s, size_t len)
{
	auto *t = reinterpret_cast<ktest_text *>(text);
	if (len > sizeof(t->buf) - 1 - t->len)
		len = sizeof(t->buf) - 1 - t->len;
	memcpy(t->buf + t->len, s, len);
	t->len += len;
	t->buf[t->len] = '\0';
}

KTEST(blkcipher, report_block_of_a_blkcipher)
{
	static ktest_text text = {{ktest_text_append}, {}, 0};
	KTEST_EXPECT_EQ(crypto_proc_show(&text.sink, &ktest_block16), 0);
	KTEST_EXPECT_STREQ(text.buf, "name         : ktest-blk\n"
				     "driver       : ktest-blk-generic\n"
				     "module       : kernel\n"
				     "priority     : 300\n"
				     "refcnt       : 1\n"
				     "selftest     : passed\n"
				     "type         : blkcipher\n"
				     "blocksize    : 16\n"
				     "min keysize  : 16\n"
				     "max keysize  : 32\n"
				     "ivsize       : 16\n"
				     "geniv        : <default>\n"
				     "\n");
}

} // namespace kernel

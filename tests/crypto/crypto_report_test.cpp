// The algorithm report text of the built-in algorithms against its golden text, the lines
// of records that are untested or larvals, and "ecb(arc4)" through both of its views over
// scatter lists split at odd byte counts.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <crypto/aes.h>
#include <crypto/arc4.h>
#include <crypto/blkcipher.h>
#include <crypto/ecb_arc4.h>
#include <crypto/report.h>
#include <lib/err.h>

#include "kernel_errno.h"
#include "host_doubles.h"

namespace {

// The sink has to stay the first member: string_append receives a pointer to it and casts that
// back to the whole struct to reach text.
struct string_text {
	kernel::crypto_report_text sink;
	std::string text;
};

void
string_append(kernel::crypto_report_text *sink, const char *s, size_t len)
{
	reinterpret_cast<string_text *>(sink)->text.append(s, len);
}

std::string
render_all()
{
	// The inner braces set the sink's callback, the outer ones start with an empty text that grows
	// with each append.
	string_text out = {{string_append}, {}};
	long long pos = 0;
	for (kernel::crypto_alg *alg = kernel::crypto_proc_start(&pos); alg;
	     alg = kernel::crypto_proc_next(alg, &pos))
		EXPECT_EQ(kernel::crypto_proc_show(&out.sink, alg), 0);
	kernel::crypto_proc_stop(nullptr);
	return out.text;
}

// Walks the circular list from the node after the head until it comes back to the head, so an
// empty list gives false at once. It takes no reference, which leaves the counts printed in the
// report untouched.
bool
listed(const char *driver)
{
	// The list links the embedded nodes, so container_of steps back from each node to its record.
	for (auto *l = kernel::crypto_alg_list.next; l != &kernel::crypto_alg_list; l = l->next)
		if (std::strcmp(container_of(l, kernel::crypto_alg, link)->driver_name, driver) == 0)
			return true;
	return false;
}

// The built-ins in start-up order; another suite of this program may have registered
// the ciphers already.
class crypto_report : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		// Registration order decides the golden text below: aes, arc4, then ecb(arc4) here come
		// out in reverse there.
		if (!listed("aes-generic")) {
			ASSERT_EQ(kernel::aes_module_init(), 0);
		}
		if (!listed("arc4-generic")) {
			ASSERT_EQ(kernel::arc4_module_init(), 0);
		}
		if (!listed("ecb(arc4)-generic")) {
			ASSERT_EQ(kernel::ecb_arc4_module_init(), 0);
		}
	}

	void SetUp() override { host_double::reset(); }
	void TearDown() override
	{
		// No transform may outlive its test. The report prints reference counts, and one still
		// alive would turn a "refcnt : 1" into 2.
		EXPECT_EQ(host_double::live_allocations, 0);
		EXPECT_EQ(host_double::readers, 0);
	}
};

TEST_F(crypto_report, built_in_algorithms_most_recent_first)
{
	// The text covers the complete list, so an algorithm that another suite leaves registered
	// makes this fail. Each record ends in an empty line, and arc4 and aes have no ivsize or geniv
	// lines because they are plain ciphers.
	EXPECT_EQ(render_all(), "name         : ecb(arc4)\n"
				"driver       : ecb(arc4)-generic\n"
				"module       : kernel\n"
				"priority     : 100\n"
				"refcnt       : 1\n"
				"selftest     : passed\n"
				"type         : blkcipher\n"
				"blocksize    : 1\n"
				"min keysize  : 1\n"
				"max keysize  : 256\n"
				"ivsize       : 0\n"
				"geniv        : <default>\n"
				"\n"
				"name         : arc4\n"
				"driver       : arc4-generic\n"
				"module       : kernel\n"
				"priority     : 0\n"
				"refcnt       : 1\n"
				"selftest     : passed\n"
				"type         : cipher\n"
				"blocksize    : 1\n"
				"min keysize  : 1\n"
				"max keysize  : 256\n"
				"\n"
				"name         : aes\n"
				"driver       : aes-generic\n"
				"module       : kernel\n"
				"priority     : 100\n"
				"refcnt       : 1\n"
				"selftest     : passed\n"
				"type         : cipher\n"
				"blocksize    : 16\n"
				"min keysize  : 16\n"
				"max keysize  : 32\n"
				"\n");
}

TEST_F(crypto_report, kind_lines_of_other_records)
{
	kernel::module mod;
	std::memset(&mod, 0, sizeof(mod));
	std::strcpy(mod.name, "ccm_drv");
	// what labels the trace. lines holds the part after the selftest line, the stretch that
	// depends on flags, type and geniv; the lines before it are the same for each case and are put
	// together in the final check.
	struct {
		const char *what;
		kernel::u32 flags;
		const kernel::crypto_alg_type *type;
		const char *geniv;
		const char *lines;
	} cases[] = {
		{"pending lookup", kernel::CRYPTO_ALG_LARVAL | 0x4, nullptr, nullptr,
		 "type         : larval\nflags        : 0x14\n"},
		{"untested compression", kernel::CRYPTO_ALG_TYPE_COMPRESS, nullptr, nullptr,
		 "type         : compression\n"},
		{"kind without lines", kernel::CRYPTO_ALG_TYPE_RNG, nullptr, nullptr,
		 "type         : unknown\n"},
		{"asynchronous cipher", kernel::CRYPTO_ALG_TYPE_BLKCIPHER_MASK | kernel::CRYPTO_ALG_ASYNC,
		 &kernel::crypto_ablkcipher_type, nullptr,
		 "type         : ablkcipher\nasync        : yes\nblocksize    : 16\n"
		 "min keysize  : 16\nmax keysize  : 32\nivsize       : 8\ngeniv        : <default>\n"},
		{"IV generator", kernel::CRYPTO_ALG_TYPE_GIVCIPHER, &kernel::crypto_givcipher_type,
		 nullptr,
		 "type         : givcipher\nasync        : no\nblocksize    : 16\n"
		 "min keysize  : 16\nmax keysize  : 32\nivsize       : 8\ngeniv        : <built-in>\n"},
		{"named generator", kernel::CRYPTO_ALG_TYPE_GIVCIPHER, &kernel::crypto_givcipher_type,
		 "eseqiv",
		 "type         : givcipher\nasync        : no\nblocksize    : 16\n"
		 "min keysize  : 16\nmax keysize  : 32\nivsize       : 8\ngeniv        : eseqiv\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// A record on the stack that is never registered: crypto_proc_show is handed it directly,
		// so the global list stays as it was.
		kernel::crypto_alg alg;
		std::memset(&alg, 0, sizeof(alg));
		std::strcpy(alg.name, "ccm");
		std::strcpy(alg.driver_name, "ccm-drv");
		// None of the cases sets the tested flag, hence "selftest : unknown" in the expected head.
		// In the larval case the whole flags word is printed, with the added 0x4 visible in 0x14.
		alg.flags = c.flags;
		alg.block_size = 16;
		alg.priority = 7;
		alg.refcnt.counter = 2;
		alg.owner = &mod;
		alg.type = c.type;
		// The key and IV sizes are filled in for each case, but they appear in the text just where
		// the type has lines for them; the first three cases have a null type and must not print
		// them.
		alg.u.ablkcipher.min_keysize = 16;
		alg.u.ablkcipher.max_keysize = 32;
		alg.u.ablkcipher.ivsize = 8;
		// A null name prints as "<default>" for an ablkcipher and as "<built-in>" for a givcipher,
		// while "eseqiv" is printed as it stands.
		alg.u.ablkcipher.geniv = c.geniv;
		string_text out = {{string_append}, {}};
		EXPECT_EQ(kernel::crypto_proc_show(&out.sink, &alg), 0);
		EXPECT_EQ(out.text, std::string("name         : ccm\ndriver       : ccm-drv\n"
						"module       : ccm_drv\npriority     : 7\n"
						"refcnt       : 2\nselftest     : unknown\n") +
					    c.lines + "\n");
	}
}

// ecb(arc4) over a list cut at odd places gives the stream of one contiguous call, and
// the keystream goes on across calls; the asynchronous view needs no IV generator.
TEST_F(crypto_report, ecb_arc4_over_split_lists_continues_the_stream)
{
	static const kernel::u8 key[5] = {1, 2, 3, 4, 5};
	std::vector<kernel::u8> plain(300);
	// The cast wraps at 256, so byte 20 is 260 - 256 = 4. The varied bytes make a chunk taken from
	// the wrong place visible.
	for (size_t i = 0; i < plain.size(); i++)
		plain[i] = static_cast<kernel::u8>(i * 13);
	kernel::arc4_ctx ref;
	kernel::arc4_set_key_ctx(&ref, key, sizeof(key));
	// Two runs over the same plaintext under one key. The halves differ because the second uses
	// keystream bytes 300 to 599.
	std::vector<kernel::u8> expect(600);
	kernel::arc4_stream(&ref, expect.data(), plain.data(), 300);
	kernel::arc4_stream(&ref, expect.data() + 300, plain.data(), 300);

	// The mask picks the view. Comparing the full type gives the synchronous blkcipher here; the
	// looser blkcipher mask further down gives the asynchronous one for the same name.
	kernel::crypto_tfm *tfm = kernel::crypto_alloc_base(
		"ecb(arc4)", kernel::CRYPTO_ALG_TYPE_BLKCIPHER, kernel::CRYPTO_ALG_TYPE_MASK);
	ASSERT_FALSE(IS_ERR(tfm));
	// One below the minimum key size of 1. The good key after it shows that the transform is still
	// usable.
	EXPECT_EQ(kernel::crypto_blkcipher_setkey(tfm, key, 0), -kEINVAL);
	ASSERT_EQ(kernel::crypto_blkcipher_setkey(tfm, key, sizeof(key)), 0);

	std::vector<kernel::u8> buf(plain);
	kernel::scatterlist sg[3];
	kernel::sg_init_table(sg, 3);
	// The entries cover 7 + 200 + 93 = 300 bytes of one buffer without a gap, so the result can be
	// compared as one run.
	kernel::sg_set_buf(&sg[0], buf.data(), 7);
	kernel::sg_set_buf(&sg[1], buf.data() + 7, 200);
	kernel::sg_set_buf(&sg[2], buf.data() + 207, 93);
	kernel::blkcipher_call_desc desc = {tfm, nullptr, 0};
	// The same list is source and destination, so the ciphertext replaces the plaintext in buf.
	ASSERT_EQ(kernel::crypto_blkcipher_encrypt(&desc, sg, sg, 300), 0);
	EXPECT_EQ(std::memcmp(buf.data(), expect.data(), 300), 0);
	// Assigning a vector of equal size reuses the storage, so the scatter list still points at
	// live bytes. A change that made buf reallocate would leave the entries dangling.
	buf = plain;
	ASSERT_EQ(kernel::crypto_blkcipher_encrypt(&desc, sg, sg, 300), 0);
	EXPECT_EQ(std::memcmp(buf.data(), expect.data() + 300, 300), 0);
	kernel::crypto_free_tfm(tfm);

	tfm = kernel::crypto_alloc_base("ecb(arc4)", kernel::CRYPTO_ALG_TYPE_BLKCIPHER,
					kernel::CRYPTO_ALG_TYPE_BLKCIPHER_MASK);
	ASSERT_FALSE(IS_ERR(tfm));
	// A new transform with a fresh key starts its stream at the beginning, so the result is
	// compared with the first half of expect.
	ASSERT_EQ(kernel::crypto_ablkcipher_setkey(tfm, key, sizeof(key)), 0);
	buf = plain;
	kernel::givcrypt_request greq;
	// Zeroing leaves the IV pointers null, which is enough for an algorithm whose ivsize is 0.
	std::memset(&greq, 0, sizeof(greq));
	kernel::ablkcipher_request_set_tfm(&greq.creq, tfm);
	greq.creq.src = sg;
	greq.creq.dst = sg;
	greq.creq.nbytes = 300;
	ASSERT_EQ(kernel::crypto_skcipher_givencrypt(&greq), 0);
	EXPECT_EQ(std::memcmp(buf.data(), expect.data(), 300), 0);
	kernel::crypto_free_tfm(tfm);
}

} // namespace

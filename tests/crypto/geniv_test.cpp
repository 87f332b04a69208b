// IV generators: the skcipher lookup builds the default generator of a cipher that needs
// IVs ("eseqiv" when the IV is one block, else "chainiv") under the cipher's own names,
// chainiv hands each request the IV its predecessor left (also through the "crypto" work
// queue), and eseqiv's IV is the encrypted sequence block, wherever the caller's IV sits.
// The ciphers are CBC over XOR with a one-byte key, so every expected byte is plain to see.
#include <cstdarg>
#include <deque>
#include <functional>

#include <crypto/ecb_arc4.h>
#include <crypto/rng.h>
#include <crypto/scatterwalk.h>
#include <crypto/skcipher.h>
#include <kernel/workqueue/work_queue.h>

#include "kernel_errno.h"
#include "template_fixture.h"

namespace crypto_pool {
extern int calls;
// The next byte the random source gives out. Tests set it to 1, so an eight-byte salt reads 1 to 8
// and the value then stands at 9, which also tells how many bytes were drawn.
extern kernel::u8 next;
} // namespace crypto_pool

namespace kernel {

int krng_module_init();

// The "crypto" queue as a list the tests run by hand.
struct workqueue_struct {
	std::string name;
	unsigned int flags;
	int max_active;
	// Oldest first. The queue does not own the items; whoever queued one must keep it alive until
	// it has run.
	std::deque<work_struct *> items;
};

// Null until alloc_workqueue has been called. run_one_work dereferences it unchecked, so it needs
// that call first.
workqueue_struct *test_wq;

// Runs the oldest item; false when none is queued.
bool
run_one_work()
{
	if (test_wq->items.empty())
		return false;
	work_struct *work = test_wq->items.front();
	test_wq->items.pop_front();
	// The pending bit is cleared before the function runs, so that the function can queue its own
	// item again. Cleared afterwards, such a call would be turned down by queue_work and the work
	// lost.
	work->data &= ~1ul;
	work->func(work);
	return true;
}

workqueue_struct *
alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...)
{
	// One static object serves each call, so a second allocation would replace the name, the flags
	// and the queued items of the first.
	static workqueue_struct wq;
	char name[64];
	va_list args;
	va_start(args, max_active);
	vsnprintf(name, sizeof(name), fmt, args);
	va_end(args);
	wq = {name, flags, max_active, {}};
	test_wq = &wq;
	return &wq;
}

bool
queue_work(workqueue_struct *wq, work_struct *work)
{
	// Bit 0 of data marks an item as pending. Queuing it twice before it runs adds it once, and
	// the second call returns false.
	if (work->data & 1)
		return false;
	work->data |= 1;
	wq->items.push_back(work);
	return true;
}

} // namespace kernel

namespace {

using kernel::test_wq;
using kernel::u8;
using namespace crypto_fixture;

// Length of the first source entry of the last encryption: one run or apart.
unsigned int first_entry_len;

// Called once from inside the next encryption, as a bottom half arriving then would be.
std::function<void()> during_encrypt;

// Flattens the first nbytes of a scatter list into one vector. The last argument gives the
// direction: 0 copies out of the list, 1 copies into it, as in the write-back of xor_cbc_encrypt.
std::vector<u8>
gather(kernel::scatterlist *sg, unsigned int nbytes)
{
	std::vector<u8> data(nbytes);
	kernel::scatterwalk_map_and_copy(data.data(), sg, 0, nbytes, 0);
	return data;
}

// CBC over XOR with the key byte; the IV left behind is the last ciphertext block.
int
xor_cbc_encrypt(kernel::blkcipher_call_desc *desc, kernel::scatterlist *dst,
		kernel::scatterlist *src, unsigned int nbytes)
{
	unsigned int bs = desc->tfm->alg->block_size;
	u8 key = *static_cast<u8 *>(kernel::crypto_tfm_ctx(desc->tfm));
	auto *iv = static_cast<u8 *>(desc->info);
	// The input is copied out before anything is written, so source and destination may be the
	// same list.
	std::vector<u8> data = gather(src, nbytes);
	first_entry_len = src->length;
	// Refused before any output is written. A partial last block would also make the loop below
	// index past the end of data.
	if (nbytes % bs)
		return -kEINVAL;
	// Each output byte goes to both data and iv, and that is the chaining: the next block is mixed
	// with it. With plain 0x40, IV 0x01 and key 0x5a, the byte is 0x40 ^ 0x01 ^ 0x5a = 0x1b. The
	// IV buffer must hold a full block, since it is indexed up to bs - 1.
	for (unsigned int at = 0; at < nbytes; at += bs)
		for (unsigned int i = 0; i < bs; i++)
			iv[i] = data[at + i] = data[at + i] ^ iv[i] ^ key;
	kernel::scatterwalk_map_and_copy(data.data(), dst, 0, nbytes, 1);
	if (during_encrypt) {
		// The hook is taken out and cleared before it is called, because it may start another
		// encryption that comes through here and would otherwise run it again. The explicit null
		// is needed, as a moved-from std::function has no specified content.
		auto hook = std::move(during_encrypt);
		during_encrypt = nullptr;
		hook();
	}
	return 0;
}

// The length can go unnamed because the records allow a key of exactly one byte.
int
xor_setkey(kernel::crypto_tfm *tfm, const u8 *key, unsigned int)
{
	*static_cast<u8 *>(kernel::crypto_tfm_ctx(tfm)) = key[0];
	return 0;
}

// Builds the record by value, so its list heads cannot be set up here: they would point into an
// object that is then copied. SetUpTestSuite initialises them in the final array. A null geniv
// leaves the choice of generator to the lookup.
kernel::crypto_alg
xor_cipher(const char *name, const char *driver, unsigned int bs, unsigned int ivsize,
	   const char *geniv)
{
	kernel::crypto_alg alg = {};
	alg.flags = kernel::CRYPTO_ALG_TYPE_BLKCIPHER;
	alg.block_size = bs;
	alg.ctx_size = 1;
	alg.priority = 100;
	// The record starts zeroed and the copy stops one short of the array, so even a name that is
	// cut off stays terminated.
	std::strncpy(alg.name, name, sizeof(alg.name) - 1);
	std::strncpy(alg.driver_name, driver, sizeof(alg.driver_name) - 1);
	alg.type = &kernel::crypto_blkcipher_type;
	// The tests here do not decrypt, so the encryption routine fills both operation slots.
	alg.u.blkcipher = {xor_setkey, xor_cbc_encrypt, xor_cbc_encrypt, geniv, 1, 1, ivsize};
	return alg;
}

// Registered once per process: an unregistered record is dead for good.
kernel::crypto_alg ciphers[] = {
	xor_cipher("cbc(xor)", "cbc-xor-test", 8, 8, nullptr),
	xor_cipher("cbc(xor16)", "cbc-xor16-test", 16, 16, nullptr),
	xor_cipher("cbc(xorc)", "cbc-xorc-test", 8, 8, "chainiv"),
	xor_cipher("cbc(half)", "cbc-half-test", 16, 8, "eseqiv"),
	xor_cipher("cbc(nogen)", "cbc-nogen-test", 8, 8, "nosuchiv"),
};

// A found algorithm comes with a reference, which is given back at once; after that the pointer is
// merely compared with null.
bool
listed(const char *driver)
{
	kernel::crypto_alg *alg = kernel::crypto_alg_lookup(driver, 0, 0);
	if (alg)
		kernel::crypto_mod_put(alg);
	return alg != nullptr;
}

// A generator request with room for its context, its IV output and a data buffer.
struct giv_request {
	// Backing storage for the request, the transform's request context and some slack. Rounding
	// the start up to 16 uses at most 15 of the 64 spare bytes.
	std::vector<u8> mem;
	kernel::givcrypt_request *req;
	std::vector<u8> iv;
	kernel::scatterlist sg[1];
	int completions = 0;
	// Starts at 1, which is neither success nor a negative error, so a callback that never ran
	// cannot pass for one that reported 0.
	int completed_err = 1;

	// The request keeps pointers to this object, its scatter list and its IV, so the object must
	// not be copied or moved and must live until a postponed request has completed. giv and data
	// belong to the caller.
	giv_request(kernel::crypto_tfm *tfm, u8 *giv, u8 *data, unsigned int len, kernel::u64 seq)
		: mem(sizeof(kernel::givcrypt_request) + tfm->ops.ablkcipher.reqsize + 64)
	{
		// Rounds up to a multiple of 16: an address ending in 0x08 becomes 0x17 after adding 15,
		// and masking gives 0x10.
		req = reinterpret_cast<kernel::givcrypt_request *>(
			(reinterpret_cast<uintptr_t>(mem.data()) + 15) & ~uintptr_t(15));
		iv.assign(tfm->ops.ablkcipher.ivsize, 0xee);
		kernel::sg_init_one(sg, data, len);
		kernel::skcipher_givcrypt_set_tfm(req, tfm);
		req->creq.base.flags = 0;
		req->creq.base.complete = done;
		req->creq.base.data = this;
		req->creq.src = req->creq.dst = sg;
		req->creq.nbytes = len;
		// Two IVs are in play: info is the working IV the cipher updates, giv is where the
		// generator delivers the IV for the caller.
		req->creq.info = iv.data();
		req->seq = seq;
		req->giv = giv;
	}

	// Gets back to the request object through base->data. It counts calls, so a test can tell a
	// request that finished at once (0) from a postponed one (1).
	static void done(kernel::crypto_request_head *base, int err)
	{
		auto *self = static_cast<giv_request *>(base->data);
		self->completions++;
		self->completed_err = err;
	}

	int run() { return kernel::crypto_skcipher_givencrypt(req); }
};

class crypto_geniv : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		// Other suites in the same program may have registered these two already; the lookup by
		// driver name avoids a second registration.
		if (!listed("krng")) {
			ASSERT_EQ(kernel::krng_module_init(), 0);
		}
		if (!listed("ecb(arc4)-generic")) {
			ASSERT_EQ(kernel::ecb_arc4_module_init(), 0);
		}
		static bool registered;
		if (registered)
			return;
		registered = true;
		// The queue comes first: chainiv puts its postponed requests on it. This call also leads
		// to alloc_workqueue above, which sets test_wq.
		ASSERT_EQ(kernel::crypto_wq_init(), 0);
		ASSERT_EQ(kernel::chainiv_module_init(), 0);
		ASSERT_EQ(kernel::eseqiv_module_init(), 0);
		for (kernel::crypto_alg &alg : ciphers) {
			// An empty list head points to itself, so it has to be initialised at the address
			// where the record stays.
			kernel::list_init(&alg.link);
			kernel::list_init(&alg.users);
			ASSERT_EQ(kernel::crypto_register_alg(&alg), 0);
		}
	}

	void SetUp() override
	{
		host_double::reset();
		crypto_pool::next = 1;
	}

	// The order matters: transforms hold the generators they use, so they are freed first, then
	// the generators are unregistered, and the counts are checked after that.
	void TearDown() override
	{
		for (kernel::crypto_tfm *tfm : tfms)
			kernel::crypto_free_tfm(tfm);
		// The generators built here go, taking their use of the default generator along.
		for (kernel::crypto_alg &alg : ciphers)
			remove_generators_on(alg);
		EXPECT_TRUE(!test_wq || test_wq->items.empty());
		EXPECT_EQ(kernel::crypto_default_rng, nullptr);
		EXPECT_EQ(host_double::live_allocations, 0);
		EXPECT_EQ(host_double::lock_faults, 0);
	}

	static void remove_generators_on(kernel::crypto_alg &alg)
	{
		// Unregistering an instance takes its spawn off the list, so the loop reads the first
		// entry anew each time instead of stepping from one that is gone. The assertion returns on
		// failure, which keeps it from looping forever on an instance that stays.
		while (!kernel::list_empty(&alg.users)) {
			auto *spawn = container_of(alg.users.next, kernel::crypto_spawn, list);
			ASSERT_EQ(kernel::crypto_unregister_instance(&spawn->inst->alg), 0);
		}
	}

	// A failure becomes null, so callers can test for that alone. The transform is put on the list
	// before the key is set, so it is freed even if setkey fails. The key byte must match the
	// constant in xor_cbc.
	kernel::crypto_tfm *alloc(const char *name, kernel::u32 type = 0, kernel::u32 mask = 0)
	{
		kernel::crypto_tfm *tfm = kernel::crypto_alloc_ablkcipher(name, type, mask);
		EXPECT_FALSE(kernel::IS_ERR_OR_NULL(tfm)) << name << " " << kernel::PTR_ERR(tfm);
		if (kernel::IS_ERR_OR_NULL(tfm))
			return nullptr;
		tfms.push_back(tfm);
		u8 key = 0x5a;
		EXPECT_EQ(kernel::crypto_ablkcipher_setkey(tfm, &key, 1), 0);
		return tfm;
	}

	std::vector<kernel::crypto_tfm *> tfms;
};

// What the cipher makes of data under the key 0x5a and iv, and the IV it leaves.
std::vector<u8>
xor_cbc(std::vector<u8> data, std::vector<u8> &iv)
{
	// data is a copy, but iv is changed in place and ends as the last ciphertext block, so
	// successive calls with one vector follow the chain. iv must not be empty, or the outer loop
	// would not advance, and data must be a whole number of IV lengths.
	for (size_t at = 0; at < data.size(); at += iv.size())
		for (size_t i = 0; i < iv.size(); i++)
			iv[i] = data[at + i] = data[at + i] ^ iv[i] ^ 0x5a;
	return data;
}

// Gives first, first + 1 and so on, wrapping at 256; counting(8, 1) is the salt 1 to 8.
std::vector<u8>
counting(size_t len, u8 first)
{
	std::vector<u8> v(len);
	for (size_t i = 0; i < len; i++)
		v[i] = static_cast<u8>(first + i);
	return v;
}

TEST_F(crypto_geniv, ivless_cipher_is_served_as_is_and_its_givencrypt_just_encrypts)
{
	kernel::crypto_tfm *tfm = kernel::crypto_alloc_ablkcipher("ecb(arc4)", 0, 0);
	ASSERT_FALSE(kernel::IS_ERR(tfm));
	tfms.push_back(tfm);
	EXPECT_STREQ(tfm->alg->driver_name, "ecb(arc4)-generic");
	EXPECT_EQ(tfm->alg->flags & kernel::CRYPTO_ALG_TYPE_MASK, kernel::CRYPTO_ALG_TYPE_BLKCIPHER);
	// A generator would hang on the cipher's users list through its spawn, so an empty list proves
	// that none was made.
	EXPECT_TRUE(kernel::list_empty(&tfm->alg->users)) << "no generator was built";
	const char key[] = "Key";
	ASSERT_EQ(kernel::crypto_ablkcipher_setkey(tfm, reinterpret_cast<const u8 *>(key), 3), 0);

	// The published ARC4 vector.
	u8 data[] = {'P', 'l', 'a', 'i', 'n', 't', 'e', 'x', 't'};
	giv_request r(tfm, nullptr, data, sizeof(data), 0);
	r.req->creq.base.tfm = tfm->ops.ablkcipher.base;
	ASSERT_EQ(r.run(), 0);
	EXPECT_EQ(std::vector<u8>(data, data + 9),
		  (std::vector<u8>{0xbb, 0xf3, 0x16, 0xe8, 0xd9, 0x40, 0xaf, 0x0a, 0xd3}));
}

TEST_F(crypto_geniv, lookup_builds_the_default_generator_under_the_ciphers_names)
{
	using kernel::CRYPTO_ALG_TYPE_BLKCIPHER;
	using kernel::CRYPTO_ALG_TYPE_BLKCIPHER_MASK;
	kernel::crypto_alg *alg = kernel::crypto_lookup_skcipher("cbc(xor)", CRYPTO_ALG_TYPE_BLKCIPHER,
								 CRYPTO_ALG_TYPE_BLKCIPHER_MASK);
	// The first lookup builds and registers the generator and then asks the caller to look again;
	// the second one finds it.
	ASSERT_EQ(alg, kernel::ERR_PTR<kernel::crypto_alg>(-kEAGAIN));
	alg = kernel::crypto_lookup_skcipher("cbc(xor)", CRYPTO_ALG_TYPE_BLKCIPHER,
					     CRYPTO_ALG_TYPE_BLKCIPHER_MASK);
	ASSERT_FALSE(kernel::IS_ERR(alg));
	EXPECT_STREQ(alg->name, "cbc(xor)");
	EXPECT_STREQ(alg->driver_name, "cbc-xor-test");
	// Comparing the low twelve bits as a whole also rules out flags beyond the four named here.
	EXPECT_EQ(alg->flags & 0xfff, kernel::CRYPTO_ALG_TYPE_GIVCIPHER | kernel::CRYPTO_ALG_GENIV |
					      kernel::CRYPTO_ALG_TESTED | kernel::CRYPTO_ALG_INSTANCE);
	EXPECT_EQ(alg->type, &kernel::crypto_givcipher_type);
	// The cipher names no generator, and its IV of 8 bytes equals its block of 8, so the choice
	// falls on eseqiv.
	EXPECT_STREQ(alg->u.ablkcipher.geniv, "eseqiv");
	EXPECT_EQ(alg->u.ablkcipher.ivsize, 8u);
	EXPECT_EQ(alg->priority, 100);
	kernel::crypto_mod_put(alg);

	// A spawn of the cipher binds to the generator, now that it exists.
	struct {
		kernel::template_instance inst;
		kernel::crypto_spawn spawn;
	} user = {};
	user.spawn.inst = &user.inst;
	ASSERT_EQ(kernel::crypto_grab_skcipher(&user.spawn, "cbc-xor-test", 0, 0), 0);
	EXPECT_STREQ(user.spawn.alg->u.ablkcipher.geniv, "eseqiv");
	EXPECT_EQ(user.spawn.mask, kernel::CRYPTO_ALG_TYPE_BLKCIPHER_MASK);
	// The spawn is linked into a list of the generator, and user lives on the stack, so it must be
	// taken off before the function returns.
	kernel::crypto_drop_spawn(&user.spawn);

	// Three ways to fail: no such cipher; a cipher that asks for eseqiv with an 8-byte IV on a
	// 16-byte block, which is refused; and a cipher whose generator does not exist.
	struct {
		const char *name;
		int err;
	} missing[] = {{"cbc(none)", -kENOENT}, {"cbc(half)", -kEINVAL}, {"cbc(nogen)", -kENOENT}};
	for (auto &c : missing) {
		// The generator built above is still registered and holds memory, so the check compares
		// with the count before the attempt and not with zero.
		int live = host_double::live_allocations;
		kernel::crypto_tfm *tfm = kernel::crypto_alloc_ablkcipher(c.name, 0, 0);
		EXPECT_EQ(tfm, kernel::ERR_PTR<kernel::crypto_tfm>(c.err)) << c.name;
		EXPECT_EQ(host_double::live_allocations, live) << c.name;
	}
}

TEST_F(crypto_geniv, eseqiv_iv_is_the_encrypted_sequence_block_wherever_the_iv_sits)
{
	struct {
		const char *cipher;
		bool iv_before_data;
	} cases[] = {{"cbc(xor)", false}, {"cbc(xor)", true}, {"cbc(xor16)", false},
		     {"cbc(xor16)", true}};
	for (auto &c : cases) {
		SCOPED_TRACE(std::string(c.cipher) + (c.iv_before_data ? " joined" : " apart"));
		// Each case builds its generator afresh and draws a new salt, so the source is wound back
		// to 1 each time.
		crypto_pool::next = 1;
		kernel::crypto_tfm *tfm = alloc(c.cipher);
		ASSERT_NE(tfm, nullptr);
		unsigned int ivsize = tfm->ops.ablkcipher.ivsize;
		std::vector<u8> plain = counting(2 * ivsize, 0x40);
		std::vector<u8> buf(ivsize + plain.size(), 0xcc);
		std::copy(plain.begin(), plain.end(), buf.begin() + ivsize);
		std::vector<u8> giv_apart(ivsize, 0xcc);
		// In the joined cases the IV lies directly before the data in buf; in the others it has a
		// vector of its own and the front of buf stays unused.
		u8 *giv = c.iv_before_data ? buf.data() : giv_apart.data();
		giv_request r(tfm, giv, buf.data() + ivsize, plain.size(), 0x0102030405060708ull);
		ASSERT_EQ(r.run(), 0);

		// The salt is the generator's first ivsize bytes: 1, 2, 3...
		std::vector<u8> chain = counting(ivsize, 1);
		// The sequence number goes big-endian into the last 8 bytes. With a 16-byte IV, bytes 0 to
		// 7 are zero and bytes 8 to 15 are 1 to 8.
		std::vector<u8> seq(ivsize, 0);
		for (int i = 0; i < 8; i++)
			seq[ivsize - 8 + i] = static_cast<u8>(i + 1);
		// Salt and sequence block go through one cipher step. With an 8-byte IV both are 1 to 8
		// and cancel out, so each IV byte is 0x5a; with 16 bytes the first is 0 ^ 1 ^ 0x5a = 0x5b.
		// The call also moves chain on to this block, which the data is then chained to.
		std::vector<u8> want_iv = xor_cbc(seq, chain);
		EXPECT_EQ(std::vector<u8>(giv, giv + ivsize), want_iv);
		// This has to come before the check of r.iv, because xor_cbc leaves the last data block in
		// chain.
		EXPECT_EQ(std::vector<u8>(buf.begin() + ivsize, buf.end()), xor_cbc(plain, chain));
		EXPECT_EQ(r.iv, chain) << "the cipher's IV is left as the cipher left it";
		EXPECT_EQ(r.completions, 0);
		// For an 8-byte IV the first entry is 8 + 16 = 24 bytes long when joined and 8 when apart.
		EXPECT_EQ(first_entry_len, c.iv_before_data ? ivsize + plain.size() : ivsize)
			<< "an IV in front of the data is encrypted with it as one run";

		kernel::crypto_free_tfm(tfm);
		// The transform is freed by hand here, so the list must be emptied or TearDown would free
		// it a second time. With it gone, its generator can be unregistered and the next case
		// starts without one.
		tfms.clear();
		remove_generators_on(ciphers[0]);
		remove_generators_on(ciphers[1]);
	}
}

TEST_F(crypto_geniv, sync_chainiv_hands_each_request_the_iv_the_last_one_left)
{
	// A type of 0 with the async bit in the mask asks for an implementation that has the bit
	// clear, which selects the synchronous form of chainiv.
	kernel::crypto_tfm *tfm = alloc("cbc(xorc)", 0, kernel::CRYPTO_ALG_ASYNC);
	ASSERT_NE(tfm, nullptr);
	EXPECT_EQ(tfm->alg->flags & kernel::CRYPTO_ALG_ASYNC, 0u);
	EXPECT_STREQ(tfm->alg->driver_name, "cbc-xorc-test");

	std::vector<u8> chain = counting(8, 1);
	for (int round = 0; round < 3; round++) {
		SCOPED_TRACE(round);
		std::vector<u8> plain = counting(16, static_cast<u8>(0x10 * round));
		std::vector<u8> data = plain;
		u8 giv[8];
		giv_request r(tfm, giv, data.data(), 16, 0);
		ASSERT_EQ(r.run(), 0);
		// giv is compared before xor_cbc moves chain on: the request gets the IV as it was, and
		// the next round expects the last ciphertext block of this one.
		EXPECT_EQ(std::vector<u8>(giv, giv + 8), chain);
		EXPECT_EQ(data, xor_cbc(plain, chain));
	}
	// The salt took bytes 1 to 8, which leaves 9 as the next. A draw in each round would have
	// taken it to 25.
	EXPECT_EQ(crypto_pool::next, 9) << "only the first request draws from the generator";
}

TEST_F(crypto_geniv, async_chainiv_postpones_a_request_that_finds_it_busy_to_the_work_queue)
{
	ASSERT_NE(test_wq, nullptr);
	EXPECT_EQ(test_wq->name, "crypto");
	EXPECT_EQ(test_wq->flags, kernel::WQ_MEM_RECLAIM | kernel::WQ_CPU_INTENSIVE);
	EXPECT_EQ(test_wq->max_active, 1);

	kernel::crypto_tfm *tfm = alloc("cbc(xorc)");
	ASSERT_NE(tfm, nullptr);
	EXPECT_NE(tfm->alg->flags & kernel::CRYPTO_ALG_ASYNC, 0u);

	std::vector<u8> plain1 = counting(8, 0x20), plain2 = counting(16, 0x30);
	std::vector<u8> data1 = plain1, data2 = plain2;
	u8 giv1[8], giv2[8];
	giv_request first(tfm, giv1, data1.data(), 8, 0);
	giv_request second(tfm, giv2, data2.data(), 16, 0);
	int second_result = 0;
	// Runs inside the first request's encryption, while the generator is still in use, which is
	// how the second request comes to find it busy without a second thread.
	during_encrypt = [&] { second_result = second.run(); };

	ASSERT_EQ(first.run(), 0);
	// The caller is told that the request was accepted but is not finished; the result arrives
	// later through done.
	EXPECT_EQ(second_result, -kEINPROGRESS);
	EXPECT_EQ(second.completions, 0);
	EXPECT_EQ(data2, plain2) << "nothing of the postponed request ran yet";
	ASSERT_EQ(test_wq->items.size(), 1u);

	std::vector<u8> chain = counting(8, 1);
	EXPECT_EQ(std::vector<u8>(giv1, giv1 + 8), chain);
	// Moves chain to the last ciphertext block of the first request, which is the IV expected in
	// giv2 below.
	EXPECT_EQ(data1, xor_cbc(plain1, chain));

	// Stands in for the worker thread: it runs the queued item in this thread, so the postponed
	// request has completed by the time it returns.
	ASSERT_TRUE(kernel::run_one_work());
	EXPECT_EQ(second.completions, 1);
	EXPECT_EQ(second.completed_err, 0);
	EXPECT_EQ(std::vector<u8>(giv2, giv2 + 8), chain);
	EXPECT_EQ(data2, xor_cbc(plain2, chain));
	EXPECT_TRUE(test_wq->items.empty()) << "the queue is empty: the in-use bit is free again";

	// And the next request goes straight through with the IV the postponed one left.
	std::vector<u8> plain3 = counting(8, 0x70), data3 = plain3;
	u8 giv3[8];
	giv_request third(tfm, giv3, data3.data(), 8, 0);
	// A return of 0, not -kEINPROGRESS, shows that the request was not queued behind the finished
	// one.
	EXPECT_EQ(third.run(), 0);
	EXPECT_EQ(std::vector<u8>(giv3, giv3 + 8), chain);
}

} // namespace

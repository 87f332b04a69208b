// Multi-block ciphers: the synchronous blkcipher kind, called with a descriptor and scatter
// lists, and the asynchronous ablkcipher and givcipher kinds, called with requests; the
// walks that cut their lists into steps a cipher can process; and the kind tables that make
// transforms of them. Walks and transforms belong to their caller: no locks inside.
#pragma once

#include <crypto/algapi.h>
#include <crypto/scatterwalk.h>

namespace kernel {

// The most IV bytes a multi-block cipher may have.
constexpr u32 CRYPTO_MAX_IV_SIZE = 512;

// One synchronous call: the transform, its IV and the request flags (CRYPTO_TFM_REQ_*).
// A walk that meets a partial block sets CRYPTO_TFM_RES_BAD_BLOCK_LEN in flags.
struct blkcipher_call_desc {
	crypto_tfm *tfm;
	void *info;			// the IV, ivsize bytes
	u32 flags;
};

enum : int {
	BLKCIPHER_WALK_PHYS = 0x1,	// steps given as page and offset
	BLKCIPHER_WALK_SLOW = 0x2,	// one block through the small buffer
	BLKCIPHER_WALK_COPY = 0x4,	// through the bounce page
	BLKCIPHER_WALK_DIFF = 0x8,	// destination mapped apart from the source
};

// Where one side of a step is: page and offset in physical mode, an address in virtual.
union blkcipher_walk_place {
	struct {
		page *pg;
		unsigned long offset;
	} phys;
	struct {
		u8 *page;		// the mapped page, for unmapping
		u8 *addr;
	} virt;
};

// The caller fills in, out (through blkcipher_walk_init) and total and starts the walk.
struct blkcipher_walk {
	blkcipher_walk_place src;
	blkcipher_walk_place dst;
	scatter_walk in;
	unsigned int nbytes;		// of this step; 0 when the walk is over
	scatter_walk out;
	unsigned int total;		// bytes left, this step included
	void *page;			// bounce page, taken on first need
	u8 *buffer;			// small buffer of slow steps (or the relocated IV's block)
	u8 *iv;
	unsigned int ivsize;
	int flags;
	unsigned int walk_blocksize;
	unsigned int cipher_blocksize;
	unsigned int alignmask;
	scatterlist *in_sg;		// lists given by the caller
	scatterlist *out_sg;
};

inline void
blkcipher_walk_init(blkcipher_walk *walk, scatterlist *dst, scatterlist *src,
		    unsigned int nbytes)
{
	walk->in_sg = src;
	walk->out_sg = dst;
	walk->total = nbytes;
	walk->nbytes = 0;
	walk->page = nullptr;
	walk->buffer = nullptr;
}

// Each start gives 0 or an error (-EINVAL with the bad-block-length flag, -ENOMEM,
// -EDEADLK (45) in hard-interrupt context); while walk->nbytes is non-zero the caller processes
// the step and calls blkcipher_walk_done with the bytes of it left undone (or an error).
[[nodiscard]] int blkcipher_walk_virt(blkcipher_call_desc *desc, blkcipher_walk *walk);
[[nodiscard]] int blkcipher_walk_phys(blkcipher_call_desc *desc, blkcipher_walk *walk);
[[nodiscard]] int blkcipher_walk_virt_block(blkcipher_call_desc *desc, blkcipher_walk *walk,
					    unsigned int blocksize);
[[nodiscard]] int blkcipher_walk_done(blkcipher_call_desc *desc, blkcipher_walk *walk,
				      int err);

// An asynchronous request; its context (reqsize bytes) starts 128 bytes in.
struct ablkcipher_request {
	crypto_request_head base;
	unsigned int nbytes;
	void *info;			// the IV
	scatterlist *src;
	scatterlist *dst;
};
constexpr size_t ABLKCIPHER_REQUEST_CTX_OFFSET = 128;
static_assert(sizeof(ablkcipher_request) <= ABLKCIPHER_REQUEST_CTX_OFFSET);

inline void *
ablkcipher_request_ctx(ablkcipher_request *req)
{
	return reinterpret_cast<u8 *>(req) + ABLKCIPHER_REQUEST_CTX_OFFSET;
}

// An encryption that also makes the IV: seq numbers it, giv receives the IV.
struct givcrypt_request {
	u64 seq;
	u8 *giv;
	u8 reserved[ABLKCIPHER_REQUEST_CTX_OFFSET - sizeof(u64) - sizeof(u8 *)];
	ablkcipher_request creq;
};
static_assert(__builtin_offsetof(givcrypt_request, creq) == ABLKCIPHER_REQUEST_CTX_OFFSET);

enum : int {
	ABLKCIPHER_WALK_SLOW = 0x1,
};

// One bounced block of an asynchronous walk, written to out once the cipher has run; the
// data area follows the record.
struct ablkcipher_buffer {
	list_link entry;
	scatter_walk dst;
	unsigned int len;
	u8 *data;
};

struct ablkcipher_walk {
	struct {
		page *pg;
		unsigned int offset;
	} src, dst;
	scatter_walk in;
	unsigned int nbytes;
	scatter_walk out;
	unsigned int total;
	list_link buffers;		// pending ablkcipher_buffer records
	u8 *iv_buffer;			// the relocated IV's allocation, or null
	u8 *iv;
	int flags;
	unsigned int blocksize;
	scatterlist *in_sg;
	scatterlist *out_sg;
};

inline void
ablkcipher_walk_init(ablkcipher_walk *walk, scatterlist *dst, scatterlist *src,
		     unsigned int nbytes)
{
	walk->in_sg = src;
	walk->out_sg = dst;
	walk->total = nbytes;
	walk->nbytes = 0;
	walk->buffers.next = &walk->buffers;
	walk->buffers.prev = &walk->buffers;
	walk->iv_buffer = nullptr;
}

// As the synchronous walk, in physical mode, with bounced blocks written back only by
// __ablkcipher_walk_complete once the asynchronous work is done.
[[nodiscard]] int ablkcipher_walk_phys(ablkcipher_request *req, ablkcipher_walk *walk);
[[nodiscard]] int ablkcipher_walk_done(ablkcipher_request *req, ablkcipher_walk *walk,
				       int err);
void __ablkcipher_walk_complete(ablkcipher_walk *walk);

// Kind tables.
extern const crypto_alg_type crypto_blkcipher_type;
extern const crypto_alg_type crypto_ablkcipher_type;
extern const crypto_alg_type crypto_givcipher_type;

// Checked key setting of the multi-block kinds: -EINVAL with the bad-key-length flag for
// a length out of range, -ENOMEM when a misaligned key cannot be copied. Never sleeps.
[[nodiscard]] int blkcipher_setkey_checked(crypto_tfm *tfm, const u8 *key,
					   unsigned int keylen);
[[nodiscard]] int ablkcipher_setkey_checked(crypto_tfm *tfm, const u8 *key,
					    unsigned int keylen);

// The blkcipher kind seen asynchronously: each runs the algorithm synchronously on the
// request's lists.
[[nodiscard]] int blkcipher_async_setkey(crypto_tfm *tfm, const u8 *key, unsigned int keylen);
[[nodiscard]] int blkcipher_async_encrypt(ablkcipher_request *req);
[[nodiscard]] int blkcipher_async_decrypt(ablkcipher_request *req);

// The plain IV-less giv operations: the transform's own encrypt and decrypt of the
// embedded request. givcipher_no_decrypt: -ENOSYS.
[[nodiscard]] int givcipher_plain_encrypt(givcrypt_request *req);
[[nodiscard]] int givcipher_plain_decrypt(givcrypt_request *req);
[[nodiscard]] int givcipher_no_decrypt(givcrypt_request *req);

// Synchronous view (a transform made with all four kind bits in the mask).
[[nodiscard]] inline int
crypto_blkcipher_setkey(crypto_tfm *tfm, const u8 *key, unsigned int keylen)
{
	return tfm->ops.blkcipher.setkey(tfm, key, keylen);
}

// With the transform's own IV (desc->info is set to it).
[[nodiscard]] inline int
crypto_blkcipher_encrypt(blkcipher_call_desc *desc, scatterlist *dst, scatterlist *src,
			 unsigned int nbytes)
{
	desc->info = desc->tfm->ops.blkcipher.iv;
	return desc->tfm->ops.blkcipher.encrypt(desc, dst, src, nbytes);
}

[[nodiscard]] inline int
crypto_blkcipher_decrypt(blkcipher_call_desc *desc, scatterlist *dst, scatterlist *src,
			 unsigned int nbytes)
{
	desc->info = desc->tfm->ops.blkcipher.iv;
	return desc->tfm->ops.blkcipher.decrypt(desc, dst, src, nbytes);
}

// With the IV the caller put in desc->info.
[[nodiscard]] inline int
crypto_blkcipher_encrypt_iv(blkcipher_call_desc *desc, scatterlist *dst, scatterlist *src,
			    unsigned int nbytes)
{
	return desc->tfm->ops.blkcipher.encrypt(desc, dst, src, nbytes);
}

[[nodiscard]] inline int
crypto_blkcipher_decrypt_iv(blkcipher_call_desc *desc, scatterlist *dst, scatterlist *src,
			    unsigned int nbytes)
{
	return desc->tfm->ops.blkcipher.decrypt(desc, dst, src, nbytes);
}

// Asynchronous view; requests go to the transform's base.
inline ablkcipher_tfm *
crypto_ablkcipher_crt(crypto_tfm *tfm)
{
	return &tfm->ops.ablkcipher;
}

[[nodiscard]] inline int
crypto_ablkcipher_setkey(crypto_tfm *tfm, const u8 *key, unsigned int keylen)
{
	return tfm->ops.ablkcipher.setkey(tfm, key, keylen);
}

inline void
ablkcipher_request_set_tfm(ablkcipher_request *req, crypto_tfm *tfm)
{
	req->base.tfm = tfm->ops.ablkcipher.base;
}

[[nodiscard]] inline int
crypto_ablkcipher_encrypt(ablkcipher_request *req)
{
	return req->base.tfm->ops.ablkcipher.encrypt(req);
}

[[nodiscard]] inline int
crypto_ablkcipher_decrypt(ablkcipher_request *req)
{
	return req->base.tfm->ops.ablkcipher.decrypt(req);
}

[[nodiscard]] inline int
crypto_skcipher_givencrypt(givcrypt_request *req)
{
	return req->creq.base.tfm->ops.ablkcipher.givencrypt(req);
}

[[nodiscard]] inline int
crypto_skcipher_givdecrypt(givcrypt_request *req)
{
	return req->creq.base.tfm->ops.ablkcipher.givdecrypt(req);
}

} // namespace kernel

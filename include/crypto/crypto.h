// The crypto API as its users see it: algorithm records (crypto_alg), transforms
// (crypto_tfm) and the single-block cipher and compression front ends. A user allocates a
// transform by name with crypto_alloc_base, sets a key, runs it and frees it with
// crypto_free_tfm; one user at a time per transform, no locking inside.
#pragma once

#include <kernel/types.h>
#include <lib/atomic.h>
#include <lib/list.h>

namespace kernel {

struct crypto_tfm;
struct crypto_alg_type;
struct module;

// Kind of an algorithm: flags & CRYPTO_ALG_TYPE_MASK. Kinds 4 to 7 form the block-cipher
// group; a group member other than blkcipher and givcipher is an ablkcipher.
constexpr u32 CRYPTO_ALG_TYPE_MASK = 0x0000000f;
constexpr u32 CRYPTO_ALG_TYPE_CIPHER = 0x00000001;
constexpr u32 CRYPTO_ALG_TYPE_COMPRESS = 0x00000002;
constexpr u32 CRYPTO_ALG_TYPE_BLKCIPHER = 0x00000004;
constexpr u32 CRYPTO_ALG_TYPE_GIVCIPHER = 0x00000006;
constexpr u32 CRYPTO_ALG_TYPE_RNG = 0x0000000c;
constexpr u32 CRYPTO_ALG_TYPE_BLKCIPHER_MASK = 0x0000000c;

constexpr u32 CRYPTO_ALG_LARVAL = 0x00000010;
constexpr u32 CRYPTO_ALG_DEAD = 0x00000020;
constexpr u32 CRYPTO_ALG_DYING = 0x00000040;
constexpr u32 CRYPTO_ALG_ASYNC = 0x00000080;
constexpr u32 CRYPTO_ALG_NEED_FALLBACK = 0x00000100;
constexpr u32 CRYPTO_ALG_GENIV = 0x00000200;
constexpr u32 CRYPTO_ALG_TESTED = 0x00000400;
constexpr u32 CRYPTO_ALG_INSTANCE = 0x00000800;

// Transform flags: requests in the low bits, results in the top twelve.
constexpr u32 CRYPTO_TFM_REQ_MAY_SLEEP = 0x00000200;
constexpr u32 CRYPTO_TFM_REQ_MAY_BACKLOG = 0x00000400;
constexpr u32 CRYPTO_TFM_RES_MASK = 0xfff00000;
constexpr u32 CRYPTO_TFM_RES_BAD_KEY_LEN = 0x00200000;
constexpr u32 CRYPTO_TFM_RES_BAD_BLOCK_LEN = 0x00800000;

constexpr size_t CRYPTO_MAX_ALG_NAME = 64;
// Block sizes are bounded so that a block always fits a stack bounce buffer.
constexpr u32 CRYPTO_MAX_BLOCK_SIZE = 512;
// The transform header; the context starts this far into the transform.
constexpr size_t CRYPTO_TFM_HEADER_SIZE = 128;

// Single-block cipher: key sizes in bytes and the three operations.
struct cipher_alg {
	u32 min_keysize;
	u32 max_keysize;
	int (*setkey)(crypto_tfm *tfm, const u8 *key, unsigned int keylen);
	void (*encrypt)(crypto_tfm *tfm, u8 *dst, const u8 *src);
	void (*decrypt)(crypto_tfm *tfm, u8 *dst, const u8 *src);
};

struct scatterlist;
struct blkcipher_call_desc;
struct ablkcipher_request;
struct givcrypt_request;

// Multi-block synchronous cipher (blkcipher kind): whole scatter lists per call.
struct blkcipher_alg {
	int (*setkey)(crypto_tfm *tfm, const u8 *key, unsigned int keylen);
	int (*encrypt)(blkcipher_call_desc *desc, scatterlist *dst, scatterlist *src,
		       unsigned int nbytes);
	int (*decrypt)(blkcipher_call_desc *desc, scatterlist *dst, scatterlist *src,
		       unsigned int nbytes);
	const char *geniv;		// IV-generator template name; null for the default
	u32 min_keysize;
	u32 max_keysize;
	u32 ivsize;
};

// Asynchronous multi-block cipher (ablkcipher and givcipher kinds): requests may finish
// later, through their completion callback.
struct ablkcipher_alg {
	int (*setkey)(crypto_tfm *tfm, const u8 *key, unsigned int keylen);
	int (*encrypt)(ablkcipher_request *req);
	int (*decrypt)(ablkcipher_request *req);
	int (*givencrypt)(givcrypt_request *req);
	int (*givdecrypt)(givcrypt_request *req);
	const char *geniv;		// IV-generator template name; null for the default
	u32 min_keysize;
	u32 max_keysize;
	u32 ivsize;
};

struct compress_alg {
	int (*compress)(crypto_tfm *tfm, const u8 *src, unsigned int slen, u8 *dst,
			unsigned int *dlen);
	int (*decompress)(crypto_tfm *tfm, const u8 *src, unsigned int slen, u8 *dst,
			  unsigned int *dlen);
};

// One algorithm, owned by its registrant (usually a static record). The registry links it
// on crypto_alg_list under crypto_alg_sem; refcnt is 1 while registered plus one per
// holder, and the last drop runs destroy.
struct crypto_alg {
	list_link link;			// crypto_alg_list; self-linked when removed
	list_link users;		// spawns of instances built on this algorithm
	u32 flags;			// kind in bits 0-3, CRYPTO_ALG_* above
	u32 block_size;			// bytes, at most CRYPTO_MAX_BLOCK_SIZE
	u32 ctx_size;			// bytes of private context per transform
	u32 align_mask;			// 2^n - 1 for keys, data and contexts
	s32 priority;			// higher wins among equal names
	atomic_t refcnt;
	char name[CRYPTO_MAX_ALG_NAME];		// generic name ("aes")
	char driver_name[CRYPTO_MAX_ALG_NAME];	// unique implementation name ("aes-generic")
	const crypto_alg_type *type;	// kind table; null for cipher and compression
	union {
		cipher_alg cipher;
		compress_alg compress;
		blkcipher_alg blkcipher;
		ablkcipher_alg ablkcipher;
		void *words[9];		// the largest per-kind block
	} u;
	int (*init)(crypto_tfm *tfm);	// runs when a transform is made; may be null
	void (*exit)(crypto_tfm *tfm);	// runs when it is destroyed; may be null
	void (*destroy)(crypto_alg *alg);	// runs when refcnt reaches zero; may be null
	module *owner;			// null for built-in code
};

// The operations a cipher transform offers; the front end fills them.
struct cipher_tfm {
	int (*setkey)(crypto_tfm *tfm, const u8 *key, unsigned int keylen);
	void (*encrypt_one)(crypto_tfm *tfm, u8 *dst, const u8 *src);
	void (*decrypt_one)(crypto_tfm *tfm, u8 *dst, const u8 *src);
};

struct compress_tfm {
	int (*compress)(crypto_tfm *tfm, const u8 *src, unsigned int slen, u8 *dst,
			unsigned int *dlen);
	int (*decompress)(crypto_tfm *tfm, const u8 *src, unsigned int slen, u8 *dst,
			  unsigned int *dlen);
};

// The blkcipher kind's synchronous view.
struct blkcipher_tfm {
	u8 *iv;				// in the context, after the algorithm's part
	int (*setkey)(crypto_tfm *tfm, const u8 *key, unsigned int keylen);
	int (*encrypt)(blkcipher_call_desc *desc, scatterlist *dst, scatterlist *src,
		       unsigned int nbytes);
	int (*decrypt)(blkcipher_call_desc *desc, scatterlist *dst, scatterlist *src,
		       unsigned int nbytes);
};

// The asynchronous view of the three multi-block kinds.
struct ablkcipher_tfm {
	int (*setkey)(crypto_tfm *tfm, const u8 *key, unsigned int keylen);
	int (*encrypt)(ablkcipher_request *req);
	int (*decrypt)(ablkcipher_request *req);
	int (*givencrypt)(givcrypt_request *req);
	int (*givdecrypt)(givcrypt_request *req);
	crypto_tfm *base;		// the transform requests are sent to
	u32 ivsize;
	u32 reqsize;			// bytes of request context
};

// One usable copy of an algorithm. The header fills CRYPTO_TFM_HEADER_SIZE bytes and the
// algorithm's context follows it, so contexts keep the allocation's alignment.
struct crypto_tfm {
	u32 flags;			// CRYPTO_TFM_REQ_* and CRYPTO_TFM_RES_*
	union {
		cipher_tfm cipher;
		compress_tfm compress;
		blkcipher_tfm blkcipher;
		ablkcipher_tfm ablkcipher;
		void *words[8];		// the largest per-kind block
	} ops;
	void (*exit)(crypto_tfm *tfm);	// kind exit; none of the built-in kinds needs one
	crypto_alg *alg;		// referenced
};
static_assert(sizeof(crypto_tfm) <= CRYPTO_TFM_HEADER_SIZE);
static_assert(sizeof(blkcipher_alg) <= sizeof(crypto_alg::u));
static_assert(sizeof(ablkcipher_alg) <= sizeof(crypto_alg::u));
static_assert(sizeof(ablkcipher_tfm) <= sizeof(crypto_tfm::ops));

// The header of an asynchronous request; queues link requests through list.
struct crypto_request_head;
using crypto_completion_fn = void (*)(crypto_request_head *req, int err);

struct crypto_request_head {
	list_link list;
	crypto_completion_fn complete;	// called with the result when it finishes later
	void *data;			// the caller's, for complete
	crypto_tfm *tfm;
	u32 flags;			// CRYPTO_TFM_REQ_*
};

inline void *
crypto_tfm_ctx(crypto_tfm *tfm)
{
	return reinterpret_cast<u8 *>(tfm) + CRYPTO_TFM_HEADER_SIZE;
}

inline u32
crypto_tfm_get_flags(const crypto_tfm *tfm)
{
	return tfm->flags;
}

inline void
crypto_tfm_set_flags(crypto_tfm *tfm, u32 flags)
{
	tfm->flags |= flags;
}

inline void
crypto_tfm_clear_flags(crypto_tfm *tfm, u32 flags)
{
	tfm->flags &= ~flags;
}

// A transform for the best tested algorithm named name (generic or driver name), or an
// error pointer: -ENOENT, -ENOMEM, -EINTR. May sleep.
[[nodiscard]] crypto_tfm *crypto_alloc_base(const char *name, u32 type, u32 mask);
// A transform for alg, taking over the caller's reference on success; error pointer else.
[[nodiscard]] crypto_tfm *__crypto_alloc_tfm(crypto_alg *alg, u32 type, u32 mask);
// Runs the exit hooks, drops the algorithm, zeroes and frees mem (the allocation holding
// tfm). Null mem does nothing.
void crypto_destroy_tfm(void *mem, crypto_tfm *tfm);

inline void
crypto_free_tfm(crypto_tfm *tfm)
{
	crypto_destroy_tfm(tfm, tfm);
}

// Cipher transforms. setkey: 0, -EINVAL (with CRYPTO_TFM_RES_BAD_KEY_LEN set) or -ENOMEM;
// it never sleeps. The block operations never allocate and accept any alignment.
[[nodiscard]] inline int
crypto_cipher_setkey(crypto_tfm *tfm, const u8 *key, unsigned int keylen)
{
	return tfm->ops.cipher.setkey(tfm, key, keylen);
}

inline void
crypto_cipher_encrypt_one(crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	tfm->ops.cipher.encrypt_one(tfm, dst, src);
}

inline void
crypto_cipher_decrypt_one(crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	tfm->ops.cipher.decrypt_one(tfm, dst, src);
}

inline u32
crypto_cipher_blocksize(const crypto_tfm *tfm)
{
	return tfm->alg->block_size;
}

// Compression transforms: the algorithm's own results.
[[nodiscard]] inline int
crypto_comp_compress(crypto_tfm *tfm, const u8 *src, unsigned int slen, u8 *dst,
		     unsigned int *dlen)
{
	return tfm->ops.compress.compress(tfm, src, slen, dst, dlen);
}

[[nodiscard]] inline int
crypto_comp_decompress(crypto_tfm *tfm, const u8 *src, unsigned int slen, u8 *dst,
		       unsigned int *dlen)
{
	return tfm->ops.compress.decompress(tfm, src, slen, dst, dlen);
}

// 1 when an algorithm of that name, type and mask can be had, else 0. May sleep.
[[nodiscard]] int crypto_has_alg(const char *name, u32 type, u32 mask);

} // namespace kernel

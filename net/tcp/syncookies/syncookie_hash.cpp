// The keyed hash under every SYN cookie: two secrets of 17 random words, made at the first
// cookie, and one SHA-1 compression over a connection's addresses, ports and a count
// followed by a secret. The secrets never leave this file and exist only at run time.
//
// Softirq context on this one processor: the scratch area is shared and not reentered.
#include <kernel/net/core/net_utils.h>
#include <lib/digest/cryptohash.h>
#include <lib/string.h>

#include "syncookies_internal.h"

namespace kernel {

namespace {

u32 secrets[2][syncookie_secret_words];
bool secrets_done;
int secrets_pending = 1;

// The hashed block (16 words), then its chaining state (5), then SHA-1's work area.
constexpr unsigned message_words = 16;
u32 scratch[message_words + SHA_DIGEST_WORDS + SHA_WORKSPACE_WORDS];
static_assert(4 + syncookie_secret_words == message_words + SHA_DIGEST_WORDS,
	      "an IPv4 tuple, the count and a secret fill the block and its state exactly");

void
secrets_make()
{
	if (__atomic_load_n(&secrets_pending, __ATOMIC_ACQUIRE) > 0)
		(void)__net_get_random_once(secrets, sizeof secrets, &secrets_done, &secrets_pending);
}

} // namespace

u32
syncookie_hash_words(const u32 *conn, unsigned n, u32 count, unsigned c)
{
	secrets_make();
	u32 *tmp = scratch;
	memcpy(tmp, conn, n * sizeof(u32));
	tmp[n] = count;
	// The secret fills the rest of the block and then the chaining state.
	memcpy(tmp + n + 1, secrets[c], (message_words + SHA_DIGEST_WORDS - n - 1) * sizeof(u32));
	sha_transform(tmp + message_words, reinterpret_cast<const u8 *>(tmp),
		      tmp + message_words + SHA_DIGEST_WORDS);
	const u32 hash = tmp[message_words + 1];
	// Neither the secret's words nor the schedule derived from them stay behind.
	memzero_explicit(tmp + n + 1, (message_words - n - 1) * sizeof(u32));
	memzero_explicit(tmp + message_words + SHA_DIGEST_WORDS, SHA_WORKSPACE_WORDS * sizeof(u32));
	return hash;
}

u32
syncookie_hash(const syncookie_tuple &t, u32 count, unsigned c)
{
	const u32 conn[3] = {t.saddr, t.daddr, (u32(t.sport) << 16) + t.dport};
	return syncookie_hash_words(conn, 3, count, c);
}

void
syncookie_secrets_swap(u32 (*other)[syncookie_secret_words])
{
	secrets_make();
	for (unsigned c = 0; c < 2; c++)
		for (unsigned i = 0; i < syncookie_secret_words; i++) {
			const u32 w = secrets[c][i];
			secrets[c][i] = other[c][i];
			other[c][i] = w;
		}
}

} // namespace kernel

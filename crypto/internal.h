// What the registry's files share: the search under crypto_alg_sem and the larval wait.
#pragma once

#include <crypto/algapi.h>

namespace kernel {

// How long a lookup waits for a larval: 60 seconds.
constexpr unsigned long CRYPTO_LARVAL_WAIT_TICKS = 6000;

// The best listed match for name under type and mask, referenced, or null. Caller holds
// crypto_alg_sem.
[[nodiscard]] crypto_alg *crypto_alg_search(const char *name, u32 type, u32 mask);
// Waits for larval and drops the caller's reference on it: the referenced adult or an
// error pointer (-EINTR, -ETIMEDOUT, -ENOENT, -EAGAIN).
[[nodiscard]] crypto_alg *crypto_larval_await(crypto_alg *larval);

// The registered templates, under crypto_alg_sem.
extern list_link crypto_template_list;

// Takes a listed alg out of service: dead, announced as unregistered, unlinked, and every
// instance built on it torn down onto list. 0, or -ENOENT when it is not listed. Caller
// holds crypto_alg_sem for writing and runs crypto_remove_final(list) after releasing it.
[[nodiscard]] int crypto_alg_unlink(crypto_alg *alg, list_link *list);
// The steps of registration, for callers that must add to the algorithm list and to a
// list of their own under one hold of the write lock: the record's checks (0 or -EINVAL),
// the insertion under the lock (the test larval, or an error pointer), and the wait for the
// test result after the lock is released.
[[nodiscard]] int crypto_alg_check(crypto_alg *alg);
crypto_larval *crypto_alg_insert(crypto_alg *alg);
void crypto_alg_await_test(crypto_larval *larval);
// Whether alg is on the algorithm list; under the list's lock.
bool crypto_alg_is_listed(const crypto_alg *alg);
// The destroy hook of an instance torn down from below: frees it through its template.
void crypto_instance_destroy_hook(crypto_alg *alg);

inline bool
crypto_is_moribund(const crypto_alg *alg)
{
	return alg->flags & (CRYPTO_ALG_DEAD | CRYPTO_ALG_DYING);
}

inline bool
crypto_is_test_larval(const crypto_larval *larval)
{
	return larval->alg.driver_name[0] != '\0';
}

inline crypto_larval *
crypto_larval_of(crypto_alg *alg)
{
	return reinterpret_cast<crypto_larval *>(alg);
}

} // namespace kernel

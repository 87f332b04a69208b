// The crypto algorithm registry: registration of algorithm records, the lookups behind every
// transform allocation, the larvals that stand for algorithms being built or tested, and
// the notifier chain that the crypto manager listens on.
//
// Locks: crypto_alg_sem guards crypto_alg_list and every flag change of a listed record;
// lookups take it for reading, everything that changes the list for writing. Events 2-4
// are sent on crypto_chain with it held for writing, events 0 and 1 without it. Nothing
// here may be called from interrupt context.
#pragma once

#include <crypto/crypto.h>
#include <crypto/template.h>
#include <kernel/locking/rwsem.h>
#include <kernel/notifier.h>
#include <kernel/sched/completion.h>

namespace kernel {

struct sk_buff;
struct crypto_report_text;

// Events on crypto_chain; the data in brackets.
constexpr unsigned long CRYPTO_MSG_ALG_REQUEST = 0;	// [request larval]
constexpr unsigned long CRYPTO_MSG_ALG_REGISTER = 1;	// [the new algorithm]
constexpr unsigned long CRYPTO_MSG_ALG_UNREGISTER = 2;	// [the algorithm]
constexpr unsigned long CRYPTO_MSG_TMPL_REGISTER = 3;	// [template]
constexpr unsigned long CRYPTO_MSG_TMPL_UNREGISTER = 4;	// [template]

// A kind's operation table. Null entries are skipped; the block-cipher and rng kinds fill
// only ctxsize, init, show and report.
struct crypto_alg_type {
	unsigned int (*ctxsize)(crypto_alg *alg, u32 type, u32 mask);
	unsigned int (*extsize)(crypto_alg *alg);
	int (*init)(crypto_tfm *tfm, u32 type, u32 mask);
	int (*init_tfm)(crypto_tfm *tfm);
	void (*show)(crypto_report_text *text, crypto_alg *alg);
	int (*report)(sk_buff *skb, crypto_alg *alg);
	crypto_alg *(*lookup)(const char *name, u32 type, u32 mask);
	u32 type;
	u32 maskclear;
	u32 maskset;
	unsigned int tfmsize;
};

// A placeholder on crypto_alg_list: a request larval (empty driver name, priority -1)
// absorbs lookups of a name being built; a test larval (the driver name and priority of
// the algorithm under test) hides that algorithm until its test is reported. Allocated
// zero-filled; the destroy hook drops the adult and frees the larval.
struct crypto_larval {
	crypto_alg alg;
	crypto_alg *adult;		// the algorithm that satisfies it, referenced
	completion done;
	u32 mask;			// the mask of the lookup that made it
};

extern list_link crypto_alg_list;
extern rw_semaphore crypto_alg_sem;
extern blocking_notifier_head crypto_chain;

// References. crypto_mod_get: alg with a reference (and one on its module), or null when
// the module is going away. crypto_mod_put: drops both; destroy runs at zero.
[[nodiscard]] crypto_alg *crypto_mod_get(crypto_alg *alg);
void crypto_mod_put(crypto_alg *alg);

// Lookups. crypto_alg_lookup: the best listed match, referenced, or null (takes the read
// lock). crypto_larval_lookup: a real algorithm, a larval to await, or an error pointer.
// crypto_alg_mod_lookup: the general lookup, a referenced algorithm or an error pointer
// (-ENOENT, -ENOMEM, -EINTR, -ETIMEDOUT, -EAGAIN); only tested algorithms unless the
// caller names CRYPTO_ALG_TESTED in type or mask. Both larval lookups may sleep.
[[nodiscard]] crypto_alg *crypto_alg_lookup(const char *name, u32 type, u32 mask);
[[nodiscard]] crypto_alg *crypto_larval_lookup(const char *name, u32 type, u32 mask);
[[nodiscard]] crypto_alg *crypto_alg_mod_lookup(const char *name, u32 type, u32 mask);

// Larvals. crypto_larval_alloc: a fresh request larval with one reference, or
// ERR_PTR(-ENOMEM). crypto_larval_kill: unlinks it, wakes its waiters, drops a reference.
[[nodiscard]] crypto_larval *crypto_larval_alloc(const char *name, u32 type, u32 mask);
void crypto_larval_kill(crypto_alg *alg);
bool crypto_is_larval(const crypto_alg *alg);

// Calls crypto_chain, asking for the crypto manager module when nobody acted; the last
// handler result.
int crypto_probing_notify(unsigned long event, void *data);
// Marks alg dying so that lookups pass it by.
void crypto_shoot_alg(crypto_alg *alg);

// Registration. register: 0, -EINVAL, -ENAMETOOLONG, -EEXIST, -EAGAIN, -ENOMEM, -ENOENT;
// returns once the algorithm's test was reported. register_algs: 0 or the first error,
// with the records registered before it unregistered again. unregister: 0 or -ENOENT.
// unregister_algs: always 0, failures logged. All may sleep.
[[nodiscard]] int crypto_register_alg(crypto_alg *alg);
[[nodiscard]] int crypto_register_algs(crypto_alg *algs, int count);
int crypto_unregister_alg(crypto_alg *alg);
int crypto_unregister_algs(crypto_alg *algs, int count);

// The crypto manager's report of the test of the algorithm with that driver name.
void crypto_alg_tested(const char *driver_name, int err);

// Joining and leaving crypto_chain: 0 or a negative error.
int crypto_register_notifier(notifier_block *nb);
int crypto_unregister_notifier(notifier_block *nb);

// Unlinks every algorithm on the private list and drops one reference of each.
void crypto_remove_final(list_link *list);

} // namespace kernel

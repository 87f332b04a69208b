// Per-user accounts: one uid_account for each real uid with credentials, found through a
// 128-bucket hash. The hash changes with interrupts off, because signal queueing (which may
// run in interrupt context) drops account references. The root user's record is static and
// never freed.
#include <kernel/cred/cred.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/slab/kmem_cache.h>

namespace kernel {

// The initial user namespace: the only one.
struct user_namespace {
	user_namespace *parent;
	u32 owner;
};

user_namespace init_user_ns = {nullptr, 0};

uid_account root_account = {
	.ref_count = {1},
	.processes = {1},
	.sigpending = {0},
	.inotify_watches = {0},
	.inotify_devs = {0},
	.epoll_watches = {0},
	.mq_bytes = 0,
	.locked_shm = 0,
	.hash_link = {},
	.uid = 0,
};

namespace {

constexpr unsigned UIDHASH_SZ = 128;

kmem_cache *uid_cache;
hlist_head uid_hash[UIDHASH_SZ];
bool uid_hash_ready;

hlist_head *
uid_bucket(u32 uid)
{
	return &uid_hash[(uid + uid / UIDHASH_SZ) % UIDHASH_SZ];
}

// Interrupts off.
uid_account *
uid_hash_find(u32 uid)
{
	hlist_head *bucket = uid_bucket(uid);
	for (hlist_node *n = bucket->first; n; n = n->next) {
		uid_account *account = container_of(n, uid_account, hash_link);
		if (account->uid == uid) {
			atomic_inc(&account->ref_count);
			return account;
		}
	}
	return nullptr;
}

} // namespace

int
uid_account_cache_init()
{
	if (uid_hash_ready)
		return 0;
	uid_cache = kmem_cache_create("uid_cache", sizeof(uid_account), 0,
				      CACHE_FLAG_LINE_ALIGN | CACHE_FLAG_PANIC, nullptr);
	irq_guard guard;
	for (hlist_head &bucket : uid_hash)
		bucket.first = nullptr;
	hlist_add_head(&root_account.hash_link, uid_bucket(0));
	uid_hash_ready = true;
	return 0;
}
subsys_initcall(uid_account_cache_init);

uid_account *
find_uid_account(u32 uid)
{
	if (!uid_hash_ready)
		(void)uid_account_cache_init();
	irq_guard guard;
	return uid_hash_find(uid);
}

uid_account *
alloc_uid_account(u32 uid)
{
	uid_account *found = find_uid_account(uid);
	if (found)
		return found;
	auto *fresh = static_cast<uid_account *>(kmem_cache_alloc(uid_cache, GFP_KERNEL | __GFP_ZERO));
	if (!fresh)
		return nullptr;
	atomic_set(&fresh->ref_count, 1);
	fresh->uid = uid;
	// The allocation may have slept: someone else may have made the record meanwhile.
	irq_guard guard;
	found = uid_hash_find(uid);
	if (found) {
		kmem_cache_free(uid_cache, fresh);
		return found;
	}
	hlist_add_head(&fresh->hash_link, uid_bucket(uid));
	return fresh;
}

void
put_uid_account(uid_account *account)
{
	if (!account)
		return;
	u32 flags = local_irq_save();
	if (atomic_dec_and_test(&account->ref_count)) {
		if (account == &root_account)
			atomic_set(&account->ref_count, 1);	// the static reference never goes
		else {
			hlist_del(&account->hash_link);
			local_irq_restore(flags);
			kmem_cache_free(uid_cache, account);
			return;
		}
	}
	local_irq_restore(flags);
}

} // namespace kernel

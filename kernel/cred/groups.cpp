// Supplementary group lists: sorted arrays of gids shared by reference count between
// credentials, with getgroups and setgroups. Short lists live in the header's embedded block;
// longer ones in whole pages of 1024 gids.
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/uaccess/uaccess.h>
#include <uapi/capability.h>

namespace kernel {

// Builds, sorts, searches and installs supplementary group lists. sys_setgroups() fills a new list
// from user memory and passes it through set_current_groups() to set_groups(), which sorts it
// before the credentials are committed; groups_search() depends on that order. Lists are shared
// between records, so each holder has a reference and put_group_list() frees on the last one.
group_list boot_groups = {
	.ref_count = {2},
	.ngroups = 0,
	.nblocks = 0,
	.small_block = {},
	.blocks = {boot_groups.small_block},
};

// Returns a list with one reference and unset gids, which the caller must fill before anyone reads
// them.
group_list *
groups_alloc(int count)
{
	// Rounds up to whole blocks: 1024 gives 2047 / 1024 = 1 and 1025 gives 2048 / 1024 = 2.
	int nblocks = (count + int(GROUPS_PER_BLOCK) - 1) / int(GROUPS_PER_BLOCK);
	if (nblocks < 1)
		nblocks = 1;
	// The struct already has room for one block pointer, so only the others are added.
	auto *g = static_cast<group_list *>(
		kmalloc(sizeof(group_list) + sizeof(u32 *) * (nblocks - 1), GFP_USER));
	if (!g)
		return nullptr;
	g->ngroups = count;
	g->nblocks = nblocks;
	atomic_set(&g->ref_count, 1);
	if (count <= int(GROUPS_SMALL)) {
		g->blocks[0] = g->small_block;
		return g;
	}
	for (int i = 0; i < nblocks; i++) {
		g->blocks[i] = static_cast<u32 *>(kmalloc(4096, GFP_USER));
		if (!g->blocks[i]) {
			// Trims the count to the blocks obtained, so that groups_free() does not free pointers
			// that were never set.
			g->nblocks = i;
			groups_free(g);
			return nullptr;
		}
	}
	return g;
}

void
groups_free(group_list *g)
{
	// An embedded block is part of the header's own allocation and must not be freed separately.
	if (g->blocks[0] != g->small_block)
		for (int i = 0; i < g->nblocks; i++)
			kfree(g->blocks[i]);
	kfree(g);
}

void
put_group_list(group_list *g)
{
	if (atomic_dec_and_test(&g->ref_count)) {
		if (g == &boot_groups)
			atomic_set(&g->ref_count, 1);	// static: never freed
		else
			groups_free(g);
	}
}

// A Shell sort in place, with strides from the series 1, 4, 13, 40. For 5 gids the stride grows to
// 13 and is cut back to 4, then 1; the final pass with stride 1 guarantees the order. Lists of 0
// or 1 gids get no pass.
void
groups_sort(group_list *g)
{
	const int count = g->ngroups;
	int stride = 1;
	while (stride < count)
		stride = 3 * stride + 1;
	stride /= 3;
	for (; stride; stride /= 3) {
		const int max = count - stride;
		for (int base = 0; base < max; base++) {
			int left = base;
			int right = left + stride;
			const u32 tmp = group_at(g, right);
			while (left >= 0 && group_at(g, left) > tmp) {
				group_set(g, right, group_at(g, left));
				right = left;
				left -= stride;
			}
			group_set(g, right, tmp);
		}
	}
}

bool
groups_search(const group_list *g, u32 gid)
{
	if (!g)
		return false;
	// Searches the half-open range from left up to right. For 10 in 5, 10, 20, 30 the middle is
	// 20, right becomes 2, and the next middle is 10. An empty list ends at once.
	unsigned left = 0, right = unsigned(g->ngroups);
	while (left < right) {
		const unsigned mid = (left + right) / 2;
		const u32 at = group_at(g, mid);
		if (gid > at)
			left = mid + 1;
		else if (gid < at)
			right = mid;
		else
			return true;
	}
	return false;
}

// The new list's reference is taken before the old one is dropped: installing the list the
// record already holds must not free it on the way.
void
set_groups(cred *new_cred, group_list *groups)
{
	group_list *old = new_cred->groups;
	groups_sort(groups);
	new_cred->groups = get_group_list(groups);
	put_group_list(old);
}

int
set_current_groups(group_list *groups)
{
	cred *new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	// The record takes its own reference, so the caller still owns the one it came with.
	set_groups(new_cred, groups);
	return commit_creds(new_cred);
}

bool
in_group_p(u32 gid)
{
	const cred *c = current_cred();
	return gid == c->fs_gid || groups_search(c->groups, gid);
}

bool
in_egroup_p(u32 gid)
{
	const cred *c = current_cred();
	return gid == c->eff_gid || groups_search(c->groups, gid);
}

namespace {

// Copies the gids block by block; -EFAULT, or -EINVAL for a gid of -1.
long
groups_from_user(group_list *g, user_ptr<const u32> list)
{
	u32 address = list.unsafe_address();
	for (int left = g->ngroups, block = 0; left > 0; block++) {
		const int n = left < int(GROUPS_PER_BLOCK) ? left : int(GROUPS_PER_BLOCK);
		if (copy_from_user(g->blocks[block], user_ptr<const void>(address), 4 * u32(n)))
			return -EFAULT;
		// The check reads the kernel's copy, so user code cannot change a gid between the check
		// and its use.
		for (int i = 0; i < n; i++)
			if (g->blocks[block][i] == 0xffffffff)
				return -EINVAL;
		address += 4 * u32(n);
		left -= n;
	}
	return 0;
}

} // namespace

long
sys_getgroups(int size, user_ptr<u32> list)
{
	if (size < 0)
		return -EINVAL;
	const group_list *g = current_cred()->groups;
	const int count = g->ngroups;
	if (size == 0)
		return count;
	if (count > size)
		return -EINVAL;
	for (int i = 0; i < count; i++) {
		u32 gid = group_at(g, unsigned(i));
		if (gid == 0xffffffff)
			gid = OVERFLOW_GID;
		if (put_user(gid, user_ptr<u32>(list.unsafe_address() + 4 * u32(i))))
			return -EFAULT;
	}
	return count;
}

long
sys_setgroups(int size, user_ptr<const u32> list)
{
	if (!ns_capable(current_cred()->user_namespace, CAP_SETGID))
		return -EPERM;
	// The cast turns a negative size into a huge one, so this also keeps negative counts from
	// groups_alloc().
	if (u32(size) > GROUPS_LIMIT)
		return -EINVAL;
	group_list *g = groups_alloc(size);
	if (!g)
		return -ENOMEM;
	long result = groups_from_user(g, list);
	if (!result)
		result = set_current_groups(g);
	// Drops the local reference on both paths: an installed list lives on through the credentials,
	// a rejected one is freed here.
	put_group_list(g);
	return result;
}

} // namespace kernel

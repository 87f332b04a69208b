// The fallback start of path walks for tasks without a file-system context.
#include <kernel/dcache.h>
#include <kernel/mount.h>
#include <kernel/namei.h>

#include "walk_context.h"

namespace kernel {

namespace {

path fallback_root;
path fallback_pwd;

} // namespace

void
walk_context_root(path *out)
{
	*out = fallback_root;
}

void
walk_context_pwd(path *out)
{
	*out = fallback_pwd;
}

void
walk_context_set(const path *root, const path *pwd)
{
	path old_root = fallback_root, old_pwd = fallback_pwd;
	fallback_root = *root;
	fallback_pwd = *pwd;
	if (root->mnt)
		path_get(root);
	if (pwd->mnt)
		path_get(pwd);
	if (old_root.mnt)
		path_put(&old_root);
	if (old_pwd.mnt)
		path_put(&old_pwd);
}

} // namespace kernel

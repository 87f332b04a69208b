// /proc/version: the version banner, with the system name, release and version string of
// the reader's name namespace, so that a changed name shows here as in uname(2). The build
// identity between the release and the version string is the banner's own.
#include <kernel/fs/fs.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/init/initcall.h>
#include <kernel/locking/rwsem.h>
#include <kernel/utsname.h>
#include <kernel/version.h>
#include <lib/compiler.h>
#include <lib/string.h>

namespace kernel {

namespace {

// The banner's "(builder@host) (compiler) " part: after the release, up to the '#'.
void
build_identity(const char **start, size_t *len)
{
	const char *after = strstr(version_banner, version_release);
	after = after ? after + strlen(version_release) : version_banner;
	const char *hash = strchr(after, '#');
	*start = after;
	*len = hash ? size_t(hash - after) : 0;
}

int
version_proc_show(seq_file *m, void *)
{
	const char *identity;
	size_t identity_len;
	build_identity(&identity, &identity_len);
	const new_utsname *names = init_utsname();
	down_read(&uts_sem);
	seq_printf(m, "%s version %s%.*s%s\n", names->sysname, names->release, int(identity_len),
		   identity, names->version);
	up_read(&uts_sem);
	return 0;
}

int
version_proc_open(inode *, file *f)
{
	return single_open(f, version_proc_show, nullptr);
}

const file_operations version_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = version_proc_open,
	.release = single_release,
};

__init int
proc_version_init()
{
	(void)proc_create("version", 0, nullptr, &version_proc_fops);
	return 0;
}

} // namespace

fs_initcall(proc_version_init);

} // namespace kernel

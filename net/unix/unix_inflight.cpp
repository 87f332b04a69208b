// Files in flight: a file passed in a UNIX message is referenced only by that message until
// a receive installs it. Each passed UNIX socket counts its references in flight (and sits
// on unix_inflight_sockets while it has any), every passed file counts against the user
// who opened it, and passing is refused beyond the sender's open-file limit or a nesting
// depth of four. The collector (unix_gc.cpp) reads these counts.
//
// All of it is guarded by the collector lock, a spin lock that is empty on this kernel:
// nothing here sleeps.
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/fs/inode.h>
#include <kernel/net/core/scm.h>
#include <kernel/printk/panic.h>
#include <kernel/sched/sched.h>
#include <uapi/capability.h>
#include <uapi/resource.h>
#include <uapi/fs/stat.h>

#include "af_unix.h"
#include "unix_internal.h"

namespace kernel {

unsigned unix_inflight_total;
list_link unix_inflight_sockets = {&unix_inflight_sockets, &unix_inflight_sockets};

namespace {

uid_account *
unix_file_user(const file *f)
{
	return f->opener ? f->opener->account : nullptr;
}

bool
unix_too_many_inflight()
{
	const uid_account *user = current_cred()->account;
	return user && user->unix_inflight > current_rlimit(RLIMIT_NOFILE) &&
	       !capable(CAP_SYS_RESOURCE) && !capable(CAP_SYS_ADMIN);
}

} // namespace

struct sock *
unix_file_sock(file *f)
{
	if (!f->inode || !S_ISSOCK(f->inode->i_mode) || (f->mode & mode_path))
		return nullptr;
	int err;
	socket *s = sock_from_file(f, &err);
	if (!s || !s->sk || !s->ops || s->ops->family != AF_UNIX)
		return nullptr;
	return s->sk;
}

void
unix_inflight_add(file *f)
{
	if (struct sock *s = unix_file_sock(f)) {
		unix_sock *u = unix_sk(s);
		if (u->inflight++ == 0) {
			if (!list_empty(&u->link))
				panic("unix: socket %p entered flight while listed", s);
			list_add_tail(&u->link, &unix_inflight_sockets);
		} else if (list_empty(&u->link)) {
			panic("unix: socket %p in flight but not listed", s);
		}
		unix_inflight_total++;
	}
	if (uid_account *user = unix_file_user(f))
		user->unix_inflight++;
}

void
unix_inflight_remove(file *f)
{
	if (struct sock *s = unix_file_sock(f)) {
		unix_sock *u = unix_sk(s);
		if (list_empty(&u->link) || u->inflight < 1)
			panic("unix: socket %p left flight while not in it", s);
		if (--u->inflight == 0)
			list_del_init(&u->link);
		unix_inflight_total--;
	}
	if (uid_account *user = unix_file_user(f))
		user->unix_inflight--;
}

int
unix_rights_attach(scm_record *scm, sk_buff *skb)
{
	if (unix_too_many_inflight())
		return -ETOOMANYREFS;
	int depth = 0;
	for (int i = scm->fp->count - 1; i >= 0; i--)
		if (struct sock *s = unix_file_sock(scm->fp->fp[i]))
			if (unix_sk(s)->pass_depth > depth)
				depth = unix_sk(s)->pass_depth;
	if (depth > int(UNIX_MAX_PASS_DEPTH))
		return -ETOOMANYREFS;
	scm_file_list *copy = scm_fp_dup(scm->fp);
	if (!copy)
		return -ENOMEM;
	unix_cb(skb)->fp = copy;
	for (int i = copy->count - 1; i >= 0; i--)
		unix_inflight_add(copy->fp[i]);
	return depth;
}

void
unix_rights_detach(scm_record *scm, sk_buff *skb)
{
	scm_file_list *fpl = unix_cb(skb)->fp;
	unix_cb(skb)->fp = nullptr;
	scm->fp = fpl;
	for (int i = fpl->count - 1; i >= 0; i--)
		unix_inflight_remove(fpl->fp[i]);
}

} // namespace kernel

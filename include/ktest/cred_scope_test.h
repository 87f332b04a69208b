// What the credential tests share: a case runs on the test task and puts its credentials
// back when it ends, and hands kernel buffers to the system calls as user pointers.
#pragma once

#include <kernel/cred/cred.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

// Keeps the test task's credentials and reinstalls them at the end of the case.
class cred_scope {
public:
	cred_scope() : saved(get_cred(current_cred())) {}
	~cred_scope() { (void)commit_creds(const_cast<cred *>(saved)); }
	cred_scope(const cred_scope &) = delete;
	cred_scope &operator=(const cred_scope &) = delete;

private:
	const cred *saved;
};

// Takes capability cap out of the test task's effective set (put back by a cred_scope).
inline void
drop_capability(int cap)
{
	if (cred *c = prepare_creds()) {
		c->caps_effective.cap[cap / 32] &= ~(1u << (cap % 32));
		(void)commit_creds(c);
	}
}

template <typename T>
user_ptr<T>
uptr(T *p)
{
	return user_ptr<T>(reinterpret_cast<uintptr_t>(p));
}

} // namespace kernel

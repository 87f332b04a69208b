// epoll: the system calls, the per-user registration limit of /proc/sys/fs/epoll, and the
// hook the final release of a watched file calls.
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

struct epoll_event;
struct file;
struct sigset_t;

// Registrations one user may hold; set at the "fs" level from low memory.
extern unsigned long epoll_max_user_watches;

// The last reference of f went while epoll instances watch it: their registrations go.
void eventpoll_file_closing(file *f);

[[nodiscard]] long sys_epoll_create(int size);
[[nodiscard]] long sys_epoll_create1(u32 flags);
[[nodiscard]] long sys_epoll_ctl(int epfd, int op, int fd, user_ptr<const epoll_event> event);
[[nodiscard]] long sys_epoll_wait(int epfd, user_ptr<epoll_event> events, int maxevents,
				  int timeout);
[[nodiscard]] long sys_epoll_pwait(int epfd, user_ptr<epoll_event> events, int maxevents,
				   int timeout, user_ptr<const sigset_t> sigmask, u32 sigsetsize);

} // namespace kernel

// Error numbers in the MIPS numbering. Functions return them negated; user space sees them
// positive. Numbers up to 34 are the same on every architecture; the rest are MIPS's own.
#pragma once

namespace kernel {

enum : int {
	EPERM = 1,
	ENOENT = 2,
	ESRCH = 3,
	EINTR = 4,
	EIO = 5,
	ENXIO = 6,
	E2BIG = 7,
	ENOEXEC = 8,
	EBADF = 9,
	ECHILD = 10,
	EAGAIN = 11,
	ENOMEM = 12,
	EACCES = 13,
	EFAULT = 14,
	ENOTBLK = 15,
	EBUSY = 16,
	EEXIST = 17,
	EXDEV = 18,
	ENODEV = 19,
	ENOTDIR = 20,
	EISDIR = 21,
	EINVAL = 22,
	ENFILE = 23,
	EMFILE = 24,
	ENOTTY = 25,
	ETXTBSY = 26,
	EFBIG = 27,
	ENOSPC = 28,
	ESPIPE = 29,
	EROFS = 30,
	EMLINK = 31,
	EPIPE = 32,
	EDOM = 33,
	ERANGE = 34,
	ENOMSG = 35,
	EDEADLK = 45,
	EBADE = 50,
	EBADR = 51,
	ENODATA = 61,
	ETIME = 62,
	EREMOTE = 66,
	ENOLINK = 67,
	ENAMETOOLONG = 78,
	EOVERFLOW = 79,
	ELIBBAD = 84,
	ENOSYS = 89,
	ELOOP = 90,
	ENOTEMPTY = 93,
	EMSGSIZE = 97,
	EOPNOTSUPP = 122,
	ENOBUFS = 132,
	EREMOTEIO = 140,
	ETIMEDOUT = 145,
	EALREADY = 149,
	EINPROGRESS = 150,
	ESTALE = 151,
	ENOTRECOVERABLE = 166,
	EHWPOISON = 168,
	// Kernel-internal, never seen by user space: a sleep ended by a signal; the
	// system call is restarted or fails with EINTR.
	ERESTARTSYS = 512,
	// Kernel-internal: a driver's ioctl does not know the command (the caller's generic
	// handling applies, else -ENOTTY).
	EIOCTL_UNKNOWN = 515,
};

} // namespace kernel

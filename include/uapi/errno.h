// Error numbers as user space sees them, in the MIPS numbering: system calls return them
// negated, user space reads them positive. Numbers up to 34 are the same on every
// architecture; the rest are MIPS's own. Shared by the kernel, the project's test programs
// and the host tests.
#pragma once

// Each number once, as a list of (name, number), so that a host program, whose C library
// owns these names as macros of its own numbers, can still take the board's numbers under
// names of its own (tests/host_doubles/kernel_errno.h).
#define UAPI_ERRNO_NUMBERS(X) \
	X(EPERM, 1) \
	X(ENOENT, 2) \
	X(ESRCH, 3) \
	X(EINTR, 4) \
	X(EIO, 5) \
	X(ENXIO, 6) \
	X(E2BIG, 7) \
	X(ENOEXEC, 8) \
	X(EBADF, 9) \
	X(ECHILD, 10) \
	X(EAGAIN, 11) \
	X(ENOMEM, 12) \
	X(EACCES, 13) \
	X(EFAULT, 14) \
	X(ENOTBLK, 15) \
	X(EBUSY, 16) \
	X(EEXIST, 17) \
	X(EXDEV, 18) \
	X(ENODEV, 19) \
	X(ENOTDIR, 20) \
	X(EISDIR, 21) \
	X(EINVAL, 22) \
	X(ENFILE, 23) \
	X(EMFILE, 24) \
	X(ENOTTY, 25) \
	X(ETXTBSY, 26) \
	X(EFBIG, 27) \
	X(ENOSPC, 28) \
	X(ESPIPE, 29) \
	X(EROFS, 30) \
	X(EMLINK, 31) \
	X(EPIPE, 32) \
	X(EDOM, 33) \
	X(ERANGE, 34) \
	X(ENOMSG, 35) \
	X(EIDRM, 36) \
	X(EDEADLK, 45) \
	X(ENOLCK, 46) \
	X(EBADE, 50) \
	X(EBADR, 51) \
	X(EXFULL, 52) \
	X(ENODATA, 61) \
	X(ETIME, 62) \
	X(ENONET, 64) \
	X(ENOPKG, 65) \
	X(EREMOTE, 66) \
	X(ENOLINK, 67) \
	X(EPROTO, 71) \
	X(EBADMSG, 77) \
	X(ENAMETOOLONG, 78) \
	X(EOVERFLOW, 79) \
	X(EBADFD, 81) \
	X(ELIBBAD, 84) \
	X(ENOSYS, 89) \
	X(ELOOP, 90) \
	X(ENOTEMPTY, 93) \
	X(ENOTSOCK, 95) \
	X(EDESTADDRREQ, 96) \
	X(EMSGSIZE, 97) \
	X(EPROTOTYPE, 98) \
	X(ENOPROTOOPT, 99) \
	X(EPROTONOSUPPORT, 120) \
	X(ESOCKTNOSUPPORT, 121) \
	X(EOPNOTSUPP, 122) \
	X(EPFNOSUPPORT, 123) \
	X(EAFNOSUPPORT, 124) \
	X(EADDRINUSE, 125) \
	X(EADDRNOTAVAIL, 126) \
	X(ENETDOWN, 127) \
	X(ENETUNREACH, 128) \
	X(ECONNABORTED, 130) \
	X(ECONNRESET, 131) \
	X(ENOBUFS, 132) \
	X(EISCONN, 133) \
	X(ENOTCONN, 134) \
	/* A flash read whose flipped bits the device's ECC corrected (MTD reads). */ \
	X(EUCLEAN, 135) \
	X(EREMOTEIO, 140) \
	X(ESHUTDOWN, 143) \
	X(ETOOMANYREFS, 144) \
	X(ETIMEDOUT, 145) \
	X(ECONNREFUSED, 146) \
	X(EHOSTDOWN, 147) \
	X(EHOSTUNREACH, 148) \
	X(EALREADY, 149) \
	X(EINPROGRESS, 150) \
	X(ESTALE, 151) \
	X(ECANCELED, 158) \
	X(ENOMEDIUM, 159) \
	X(ENOTRECOVERABLE, 166) \
	X(EHWPOISON, 168) \
	/* An operation a device or clock does not support: kernel-internal by its number, */ \
	/* but the alarm clocks' sleep (clock_nanosleep) hands it to user space as it is. */ \
	X(ENOTSUPP, 524) \
	/* A caller's buffer is too small: kernel-internal by its number, but the */ \
	/* permanent-address request of SIOCETHTOOL hands it to user space as it is. */ \
	X(ETOOSMALL, 525) \
	/* end of the list */

// Assembly takes the numbers as absolute symbols.
#ifdef __ASSEMBLER__
#define UAPI_ERRNO_SYMBOL(name, number) .equ name, number;
UAPI_ERRNO_NUMBERS(UAPI_ERRNO_SYMBOL)
#undef UAPI_ERRNO_SYMBOL
#endif

// Left out where the host's C library has already defined the names.
#if !defined(EPERM) && !defined(__ASSEMBLER__)
namespace kernel {

#define UAPI_ERRNO_ENUMERATOR(name, number) name = number,
enum : int {
	UAPI_ERRNO_NUMBERS(UAPI_ERRNO_ENUMERATOR)
	EWOULDBLOCK = EAGAIN,
};
#undef UAPI_ERRNO_ENUMERATOR

} // namespace kernel
#endif

// The flash's host file (see flash_backing.h).
#include "flash_backing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace board {

namespace {

// Keeps flash contents in a host file: open loads the caller's buffer from it or initialises an
// empty file, and store writes byte ranges through at the same offsets. Both rely on loops that
// continue short transfers and retry interrupted ones.
bool
write_all(int fd, const uint8_t *p, size_t len, off_t at)
{
	while (len) {
		ssize_t n = pwrite(fd, p, len, at);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		p += n, len -= size_t(n), at += n;
	}
	return true;
}

bool
read_all(int fd, uint8_t *p, size_t len)
{
	off_t at = 0;
	while (len) {
		ssize_t n = pread(fd, p, len, at);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		p += n, len -= size_t(n), at += n;
	}
	return true;
}

} // namespace

flash_backing::~flash_backing()
{
	if (fd >= 0)
		close(fd);
}

bool
flash_backing::open(const std::string &path, std::vector<uint8_t> &contents, std::string &error)
{
	int f = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
	struct stat st;
	if (f < 0 || fstat(f, &st) != 0) {
		error = "flash file " + path + ": " + std::strerror(errno);
		if (f >= 0)
			close(f);
		return false;
	}
	// The caller must size contents beforehand; only a file of exactly that length, or an empty
	// one, is accepted.
	size_t want = contents.size();
	bool ok;
	if (st.st_size == 0) {
		// All ones is the erased state of NOR flash.
		contents.assign(want, 0xff);
		ok = write_all(f, contents.data(), want, 0);
	} else if (uint64_t(st.st_size) != want) {
		error = "flash file " + path + " is " + std::to_string(st.st_size) +
			" bytes; the flash needs exactly " + std::to_string(want) +
			" (give a new file or one of that size)";
		close(f);
		return false;
	} else {
		ok = read_all(f, contents.data(), want);
	}
	if (!ok) {
		// The message is built before close, which may change errno.
		error = "flash file " + path + ": " + std::strerror(errno ? errno : EIO);
		close(f);
		return false;
	}
	// The previous file is released only now, so a failed open leaves it in use.
	if (fd >= 0)
		close(fd);
	fd = f;
	file = path;
	return true;
}

void
flash_backing::store(uint32_t offset, const uint8_t *bytes, uint32_t len)
{
	// The write comes before the warned test, so later stores are still attempted after a failure,
	// but only the first failure is reported.
	if (fd < 0 || write_all(fd, bytes, len, off_t(offset)) || warned)
		return;
	warned = true;
	std::fprintf(stderr, "vemlo-board: flash file %s: write failed: %s\n", file.c_str(),
		     std::strerror(errno ? errno : EIO));
}

} // namespace board

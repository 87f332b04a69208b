// The room a test program works in: a directory of its own, the three standard descriptors
// taken, what a file system has left, and scratch memory.
#pragma once

namespace usr {

// Makes the directory prefix followed by the decimal pid % 100 and enters it: whether both
// worked. The number keeps programs run together apart.
bool enter_fixture_dir(const char *prefix);
// Opens "/" on each of descriptors 0-2 that is not open, so that the descriptors a case
// opens are never the standard ones.
void low_descriptors_fill();
// Makes dir (an existing one will do) and mounts a file system of type on it: whether the
// mount worked.
bool mount_at(const char *dir, const char *type);
// The bytes an unprivileged writer may still use on the file system of dir, or the negative
// error of statfs.
long free_bytes(const char *dir);
// Maps pages of private anonymous memory, so that big buffers need not sit in the image:
// their start, or null when mmap2 failed.
char *scratch_pages(unsigned long pages);

} // namespace usr

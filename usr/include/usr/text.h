// Text and file helpers of test programs: NUL-terminated strings compared and searched, and
// small files read and written in one call each, as /proc and /sys files are.
#pragma once

#include <stddef.h>

namespace usr {

size_t text_length(const char *s);
bool text_equal(const char *a, const char *b);
bool starts_with(const char *s, const char *prefix);
// Whether the n bytes at a and b are the same (true for n of 0 or less).
bool bytes_equal(const void *a, const void *b, long n);
// The first place needle stands in haystack, or null.
const char *text_find(const char *haystack, const char *needle);
// Copies s, or the decimal digits of v, to at and NUL-terminates: the new end of the text.
char *text_append(char *at, const char *s);
char *text_append_number(char *at, long v);
// The value of the decimal digits s starts with (0 when it starts with none).
long text_decimal(const char *s);

// The file at path read to its end, or to size - 1 bytes, NUL-terminated (empty on an
// error): the bytes read or the negative error of the open or of a first read.
long read_file(const char *path, char *out, size_t size);
// text written to the file at path in one call: the bytes written or the negative error.
long write_file(const char *path, const char *text);
bool path_exists(const char *path);
// Whether the name is there, a symbolic link counting as itself (even a dangling one).
bool name_exists(const char *name);
bool is_link(const char *path);
// A case passing when the file at path reads exactly want; a failure shows what it read.
void check_file_text(const char *name, const char *path, const char *want);

} // namespace usr

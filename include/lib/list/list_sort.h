// Stable merge sort of a circular list in place.
#pragma once

#include <lib/list.h>

namespace kernel {

// cmp(priv, a, b) <= 0 keeps a before b. Equal elements keep their order; an empty list
// is left alone. cmp is also called now and then with one element twice, a chance for a
// long sort to yield; that result is ignored.
using list_cmp_func = int (*)(void *priv, list_link *a, list_link *b);
void list_sort(void *priv, list_link *head, list_cmp_func cmp);

} // namespace kernel

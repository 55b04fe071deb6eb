// The binary search shared by the name and line-type lookups.
#ifndef BINSEARCH_H
#define BINSEARCH_H

// Position in 0..count-1 where order(position) is 0, or -1. order(position)
// compares the key with the entry at position: negative when the key sorts
// before it.
template <typename Order>
int BinarySearch(int count, Order order) {
    int low = 0;
    int high = count - 1;
    while (low <= high) {
        int probe = (low + high) / 2;
        int result = order(probe);
        if (result == 0) {
            return probe;
        }
        if (result < 0) {
            high = probe - 1;
        } else {
            low = probe + 1;
        }
    }
    return -1;
}

#endif  // BINSEARCH_H

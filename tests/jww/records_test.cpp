// The segmented record array the entity lists are kept in.
#include "jww/jwwtype.h"

#include <gtest/gtest.h>

#include <new>

namespace {

using qs::jww::TRecordArray;

// A record that counts the live copies of itself, and whose copy can be made to fail as an
// allocation does.
struct Counted {
    static inline int live = 0;
    static inline int copiesUntilFailure = -1; // -1: copies never fail
    int value = 0;
    explicit Counted(int v) : value(v) { ++live; }
    Counted(const Counted& other) : value(other.value) {
        if (copiesUntilFailure == 0) throw std::bad_alloc();
        if (copiesUntilFailure > 0) --copiesUntilFailure;
        ++live;
    }
    ~Counted() { --live; }
};

// A copy that fails part-way, in the first segment or in a later one, gives back every record it
// had made; the original is untouched.
TEST(RecordArray, ACopyThatFailsPartWayReleasesWhatItMade) {
    for (int failAt : {0, 5, 20, 60}) {
        SCOPED_TRACE("copy " + std::to_string(failAt) + " fails");
        {
            TRecordArray<Counted> original;
            for (int i = 0; i < 100; ++i)
                original.emplace_back(i);
            ASSERT_EQ(Counted::live, 100);
            Counted::copiesUntilFailure = failAt;
            EXPECT_THROW(TRecordArray<Counted>{original}, std::bad_alloc);
            Counted::copiesUntilFailure = -1;
            EXPECT_EQ(Counted::live, 100);
            ASSERT_EQ(original.size(), 100u);
            EXPECT_EQ(original[99].value, 99);

            const TRecordArray<Counted> copy(original);
            EXPECT_EQ(Counted::live, 200);
            ASSERT_EQ(copy.size(), 100u);
            EXPECT_EQ(copy[60].value, 60);
        }
        EXPECT_EQ(Counted::live, 0);
    }
}

} // namespace

// The identifier key that old hosts pair morph points by: the low 32 bits
// of the identifier, unsigned, whatever the high half says.
#include <gtest/gtest.h>

#include <cstdint>

#include "morph/morph.h"

namespace {

// Only the identifier is set; the other fields stay zero. The pointer is just a number here and
// must not be dereferenced.
ql::MorphPoint withId(std::uint64_t id) {
  ql::MorphPoint point{};
  point.id = reinterpret_cast<LWPntID>(static_cast<std::uintptr_t>(id));
  return point;
}

TEST(MorphIdentifierKey, ComparesTheLowHalfUnsigned) {
  struct Case {
    const char *name;
    std::uint64_t first, second;
    int expected;
  };
  const Case cases[] = {
      {"smaller low half", 0x10u, 0x20u, -1},
      {"larger low half", 0x20u, 0x10u, 1},
      {"equal", 0x30u, 0x30u, 0},
      {"high half ignored: larger id, smaller key", 0x200000010ull,
       0x100000020ull, -1},
      {"high halves differ, low halves equal", 0x100000040ull, 0x900000040ull,
       0},
      {"unsigned: bit 31 makes a key larger", 0x80000000ull, 0x7FFFFFFFull, 1},
      {"extremes of the low half", 0xFFFFFFFFull, 0x0000000100000000ull, 1},
  };
  // Both orders are checked, and the result must be exactly -1, 0 or 1, not merely of the right
  // sign. For 0x200000010 and 0x100000020 the keys are 0x10 and 0x20, hence -1. A signed
  // comparison would turn the 0x80000000 case round.
  for (const Case &c : cases) {
    const ql::MorphPoint a = withId(c.first);
    const ql::MorphPoint b = withId(c.second);
    EXPECT_EQ(c.expected, ql::compareIdentifierKey(&a, &b)) << c.name;
    EXPECT_EQ(-c.expected, ql::compareIdentifierKey(&b, &a)) << c.name;
  }
}

}  // namespace

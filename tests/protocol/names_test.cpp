// The names for people of the reply statuses, from the one list of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "protocol/names.h"
#include "protocol/wire.h"

namespace {

// The test takes its expected values from the list that WIRE_STATUS_MAP expands, so a status added
// there is checked without any change here. It then tries the remaining byte values, which must
// all give "other".
struct Status {
    std::uint8_t value;
    const char* name;
};

constexpr Status kStatuses[] = {
#define WIRE_STATUS_ENTRY(constant, value, name, answer) {value, name},
    WIRE_STATUS_MAP(WIRE_STATUS_ENTRY)
#undef WIRE_STATUS_ENTRY
};

TEST(StatusNames, EachStatusHasItsOwnNameAndNoOtherNumberHasOne) {
    std::set<std::string> seen;
    std::set<int> values;
    for (const Status& status : kStatuses) {
        EXPECT_STREQ(wire::statusName(status.value), status.name) << int(status.value);
        // insert().second is false when the set already holds the name, which is how a duplicate
        // shows.
        EXPECT_TRUE(seen.insert(status.name).second) << status.name << " names two statuses";
        EXPECT_TRUE(values.insert(status.value).second) << int(status.value) << " is listed twice";
        EXPECT_EQ(std::string(status.name).find(' '), std::string::npos) << status.name;
    }
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    for (int value = 0; value < 256; ++value) {
        if (values.count(value)) continue;
        EXPECT_STREQ(wire::statusName(static_cast<std::uint8_t>(value)), "other") << value;
    }
    // The loop above follows any renaming in the list; this literal holds one name fixed.
    EXPECT_STREQ(wire::statusName(wire::status::kBotHeldByOther), "held-by-other");
}

}  // namespace

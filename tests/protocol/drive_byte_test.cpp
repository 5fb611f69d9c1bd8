// The drive byte as the link writes it and botsim reads it: one description,
// read back over every byte.
#include <gtest/gtest.h>

#include <cstdint>

#include "protocol/drive_byte.h"

namespace {

struct DecodeCase {
    const char* what;
    std::uint8_t byte;
    wire::DriveFields fields;
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, FieldsOfTheByte) {
    const DecodeCase& c = GetParam();
    const wire::DriveFields fields = wire::decodeDrive(c.byte);
    EXPECT_EQ(fields.kick, c.fields.kick);
    EXPECT_EQ(fields.reverse, c.fields.reverse);
    EXPECT_EQ(fields.speedA, c.fields.speedA);
    EXPECT_EQ(fields.speedB, c.fields.speedB);
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeTest,
                         ::testing::Values(DecodeCase{"idle", 0x00, {false, false, 0, 0}},
                                           DecodeCase{"kick", 0x80, {true, false, 0, 0}},
                                           DecodeCase{"reverse", 0x40, {false, true, 0, 0}},
                                           DecodeCase{"speedA", 0x38, {false, false, 7, 0}},
                                           DecodeCase{"speedB", 0x07, {false, false, 0, 7}},
                                           DecodeCase{"referee_idle", wire::kRefereeIdle, {true, true, 0, 0}},
                                           DecodeCase{"every_bit", 0xFF, {true, true, 7, 7}},
                                           DecodeCase{"backwards", 0x5A, {false, true, 3, 2}}),
                         [](const auto& info) { return info.param.what; });

// Every byte, decoded and written again by Drive's encoding with the same
// kick bit, comes back; but for a reverse bit with speed A 0, which Drive
// never writes, as the direction follows speed A's sign.
TEST(DriveByte, EveryByteSurvivesDecodingAndEncoding) {
    for (int byte = 0; byte < 256; ++byte) {
        const wire::DriveFields fields = wire::decodeDrive(static_cast<std::uint8_t>(byte));
        const int sign = fields.reverse ? -1 : 1;
        const std::uint8_t again =
            wire::encodeDrive(fields.kick ? wire::kKickBit : 0, static_cast<std::int8_t>(sign * fields.speedA),
                              static_cast<std::int8_t>(sign * fields.speedB));
        const bool unwritable = fields.reverse && fields.speedA == 0;
        EXPECT_EQ(again, unwritable ? (byte & ~wire::kReverseBit) : byte) << "byte " << byte;
    }
}

// Every pair of speeds Drive accepts, encoded and decoded: the wheels keep
// speed A's direction and the low three bits of each magnitude.
TEST(DriveByte, EverySpeedPairSurvivesEncodingAndDecoding) {
    for (const std::uint8_t current : {std::uint8_t{0}, wire::kKickBit, std::uint8_t{0xFF}}) {
        for (int a = -128; a < 128; ++a) {
            for (int b = -128; b < 128; ++b) {
                const wire::DriveFields fields = wire::decodeDrive(
                    wire::encodeDrive(current, static_cast<std::int8_t>(a), static_cast<std::int8_t>(b)));
                const int magnitudeB = a == -b ? 0 : (b < 0 ? -b : b) & 7;
                ASSERT_EQ(fields.kick, (current & wire::kKickBit) != 0) << a << ", " << b;
                ASSERT_EQ(fields.reverse, a < 0) << a << ", " << b;
                ASSERT_EQ(fields.speedA, (a < 0 ? -a : a) & 7) << a << ", " << b;
                ASSERT_EQ(fields.speedB, magnitudeB) << a << ", " << b;
            }
        }
    }
}

}  // namespace

// BotRecordStartW: a path with characters outside any one code page names the
// file exactly, on Windows as elsewhere.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/link/recording_helpers.h"

namespace testing_support {
namespace {

using RecordWidePathTest = LinkTest;

TEST_F(RecordWidePathTest, NameOutsideTheCodePageIsKept) {
    // Latin, Greek and CJK letters: no ANSI code page holds all three.
    // The wide name and its UTF-8 form: the test's locale may have no conversion.
    const wchar_t wideName[] = L"räder-Ωμέγα-記録.pcapng";
    const fs::path path = fs::temp_directory_path() / u8"räder-Ωμέγα-記録.pcapng";
    const std::wstring widePath = (fs::temp_directory_path() / "").wstring() + wideName;
    fs::remove(path);
    ASSERT_EQ(BotRecordStartW(widePath.c_str()), BOT_SUCCESS);
    BotRecordStop();

    ASSERT_TRUE(fs::exists(path)) << "no file of the wide name";
    // Read under a plain name: the narrow C library cannot open the wide one on Windows.
    const std::string plain = temporaryPath("record-wide-copy");
    fs::copy_file(path, plain);
    fs::remove(path);
    std::FILE* file = std::fopen(plain.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    const Recorded recorded = readRecording(file);
    std::fclose(file);
    fs::remove(plain);
    EXPECT_TRUE(recorded.packets.empty());
    EXPECT_EQ(recorded.dropped, std::optional<std::uint64_t>(0)) << "the file is no complete recording";
}

TEST_F(RecordWidePathTest, NoPathIsRefused) { EXPECT_EQ(BotRecordStartW(nullptr), BOT_RECORD_FAILED); }

// A file that cannot be created is named in the detail in UTF-8, as given.
TEST_F(RecordWidePathTest, AFileThatCannotBeCreatedIsNamedInTheDetail) {
    const fs::path folder = fs::temp_directory_path() / "no-such-folder-of-botlink";
    const std::wstring widePath = folder.wstring() + L"/\u8a18\u9332.pcapng";
    const std::u8string name = folder.u8string() + u8"/\u8a18\u9332.pcapng";
    ASSERT_EQ(BotRecordStartW(widePath.c_str()), BOT_RECORD_FAILED);
    char detail[BOT_DETAIL_CAPACITY];
    BotLastErrorDetail(detail, sizeof detail);
    EXPECT_NE(std::string(detail).find(std::string(name.begin(), name.end())), std::string::npos) << detail;
}

}  // namespace
}  // namespace testing_support

// The solid archive's shared readers (format/solid_archive) and the host
// writer's choices (package/solid_writer): CRC-32 against zlib, the table
// reader on its edges, the header's limits, and the order of entries.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "format/solid_archive.h"
#include "sfx/package/solid_writer.h"
#include "solid_fixture.h"

namespace {

namespace fx = installer_fixture;
using sfx::package::SolidCrc;

TEST(SolidCrc, MatchesZlibInAnyPieces) {
    const std::vector<fx::Bytes> inputs = {{}, fx::ToBytes("123456789"), fx::Noise(100000, 3)};
    for (const auto& data : inputs) {
        const auto expected = static_cast<std::uint32_t>(::crc32(0, data.data(), static_cast<uInt>(data.size())));
        for (std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(4096), data.size() + 1}) {
            SolidCrc crc;
            for (std::size_t at = 0; at < data.size(); at += piece)
                crc.Update(std::span(data).subspan(at, std::min(piece, data.size() - at)));
            EXPECT_EQ(crc.value(), expected) << data.size() << " in pieces of " << piece;
        }
    }
    SolidCrc check;
    check.Update(fx::ToBytes("123456789"));
    EXPECT_EQ(check.value(), 0xCBF43926u);  // the check value of this CRC
}

struct TableCase {
    const char* name;
    std::string table;
    std::vector<std::string> names;  // entries read, in order
    std::vector<std::uint32_t> sizes, crcs;
    TableStatus last;  // what ends the walk
};

const TableCase kTables[] = {
    {"TwoEntries",
     "<\\a.txt|00000009462D4818<\\d\\b|0000000000000000",
     {"\\a.txt", "\\d\\b"},
     {9, 0},
     {0x462D4818, 0},
     TABLE_END},
    {"LowerCaseDigits", "<\\a|000000ff462d4818", {"\\a"}, {255}, {0x462D4818}, TABLE_END},
    {"TextBetweenEntriesSkipped",
     "xx<\\a|0000000100000002yy<\\b|0000000300000004",
     {"\\a", "\\b"},
     {1, 3},
     {2, 4},
     TABLE_END},
    {"CrcCutShort", "<\\a|00000001000000", {}, {}, {}, TABLE_DAMAGED},
    {"SizeCutShort", "<\\a|0000", {}, {}, {}, TABLE_DAMAGED},
    {"SecondCutShort", "<\\a|0000000100000002<\\b|00000003", {"\\a"}, {1}, {2}, TABLE_DAMAGED},
    {"EmptyName", "<|0000000100000002", {}, {}, {}, TABLE_DAMAGED},
    {"Empty", "", {}, {}, {}, TABLE_END},
};

class SolidTable : public testing::TestWithParam<TableCase> {};

TEST_P(SolidTable, Reads) {
    const auto& c = GetParam();
    TableReader reader;
    StartTable(&reader, c.table.c_str());
    char name[MAX_NAME_LENGTH + 1];
    std::uint32_t size = 0, crc = 0;
    std::vector<std::string> names;
    std::vector<std::uint32_t> sizes, crcs;
    TableStatus status;
    while ((status = ReadSolidEntry(&reader, name, &size, &crc)) == TABLE_ENTRY) {
        names.push_back(name);
        sizes.push_back(size);
        crcs.push_back(crc);
    }
    EXPECT_EQ(status, c.last);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(crcs, c.crcs);
}

INSTANTIATE_TEST_SUITE_P(Cases, SolidTable, testing::ValuesIn(kTables),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SolidHeader, LimitsOnBothSides) {
    struct Case {
        std::uint32_t headerLength, dictionarySize, properties;
        bool usable;
    };
    const Case cases[] = {
        {24, 4096, 93, true},
        {24, 4095, 93, false},
        {24, 64u << 20, 93, true},
        {24, (64u << 20) + 1, 93, false},
        {24, 0, 93, false},
        {24, 4096, 92, false},  // lc 2: only lc 3, lp 0, pb 2 are decoded
        {24, 4096, 94, false},
        {24, 4096, 93 + 256, false},  // a byte above the low one
        {23, 4096, 93, false},        // wraps far above the table limit
        {24 + MAX_SOLID_TABLE_LENGTH, 4096, 93, true},
        {24 + MAX_SOLID_TABLE_LENGTH + 1, 4096, 93, false},
    };
    for (const auto& c : cases) {
        fx::Bytes bytes;
        for (std::uint32_t v : {SOLID_ARCHIVE_MAGIC, 0u, c.headerLength, c.dictionarySize, c.properties, 0u})
            fx::AppendLe32(bytes, v);
        SolidHeader header;
        ReadSolidHeader(bytes.data(), &header);
        EXPECT_EQ(IsUsableSolidHeader(&header) != 0, c.usable)
            << c.headerLength << " " << c.dictionarySize << " " << c.properties;
    }
}

TEST(SolidWriter, DictionaryFromPayload) {
    using sfx::package::SolidDictionarySize;
    EXPECT_EQ(SolidDictionarySize(0), 1u << 16);
    EXPECT_EQ(SolidDictionarySize(1u << 16), 1u << 16);
    EXPECT_EQ(SolidDictionarySize((1u << 16) + 1), 1u << 17);
    EXPECT_EQ(SolidDictionarySize(50'000'000), 1u << 26);
    EXPECT_EQ(SolidDictionarySize(3'000'000'000ull), 1u << 26);
}

TEST(SolidWriter, OrderProgramsFirstThenExtensionThenName) {
    const std::vector<std::string> names = {"\\b.txt", "\\Z.DLL", "\\a.exe", "\\sub\\c.txt", "\\readme",
                                            "\\a.ini", "\\y.dll", "\\A.TXT", "\\x.Ocx"};
    std::vector<std::string> ordered;
    for (std::size_t i : sfx::package::SolidOrder(names)) ordered.push_back(names[i]);
    EXPECT_EQ(ordered, (std::vector<std::string>{"\\y.dll", "\\Z.DLL", "\\a.exe", "\\x.Ocx", "\\readme", "\\a.ini",
                                                 "\\A.TXT", "\\b.txt", "\\sub\\c.txt"}));
    // Names equal but for case (refused by the builder, but still ordered) keep one order.
    const std::vector<std::string> twins = {"\\a.txt", "\\A.txt"};
    auto order = sfx::package::SolidOrder(twins);
    EXPECT_EQ(twins[order[0]], "\\A.txt");
}

}  // namespace

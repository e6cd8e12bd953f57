/*
 * Decides how files go into a solid archive and writes the archive round parts that are already
 * compressed. The extension of a stored name settles both whether the x86 filter applies and where
 * the file stands in the order. The table text is made here too, but EncodeSolidArchive only
 * measures it and takes it into the CRC, since it travels inside the compressed stream.
 */
#include "sfx/package/solid_writer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "format/solid_archive.h"
#include "sfx/package/solid_reader.h"

namespace sfx::package {
namespace {

// Only the part after the last slash counts, so a dot in a folder name gives no extension:
// "\v1.2\README" has none, while "\a.tar.gz" has "gz".
std::string_view Extension(std::string_view name) {
    const auto slash = name.find_last_of("\\/");
    const auto base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const auto dot = base.find_last_of('.');
    return dot == std::string_view::npos ? std::string_view() : base.substr(dot + 1);
}

std::string Upper(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

// 100000 bytes give 131072; an empty payload gets the 65536 the loop starts from.
std::uint32_t SolidDictionarySize(std::uint64_t payloadBytes) {
    std::uint32_t size = 1u << 16;
    while (size < payloadBytes && size < MAX_SOLID_DICTIONARY) size <<= 1;
    return size;
}

bool TakesX86Filter(std::string_view storedName) {
    static constexpr std::string_view kPrograms[] = {"EXE", "DLL", "OCX", "SYS", "CPL",
                                                     "SCR", "DRV", "AX",  "EFI", "COM"};
    const std::string ext = Upper(Extension(storedName));
    return std::find(std::begin(kPrograms), std::end(kPrograms), ext) != std::end(kPrograms);
}

// The keys are built once per name, not at each comparison. For "\b.txt", "\A.DLL" and "\c.exe"
// the result is 1, 2, 0: the two programs first, DLL before EXE.
std::vector<std::size_t> SolidOrder(std::span<const std::string> storedNames) {
    struct Key {
        bool program;
        std::string extension;
        std::string folded;
        std::size_t index;
    };
    std::vector<Key> keys;
    keys.reserve(storedNames.size());
    for (std::size_t i = 0; i < storedNames.size(); ++i)
        keys.push_back({TakesX86Filter(storedNames[i]), Upper(Extension(storedNames[i])), Upper(storedNames[i]), i});
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        if (a.program != b.program) return a.program;
        if (a.extension != b.extension) return a.extension < b.extension;
        if (a.folded != b.folded) return a.folded < b.folded;
        return storedNames[a.index] < storedNames[b.index];
    });
    std::vector<std::size_t> order;
    order.reserve(keys.size());
    for (const auto& k : keys) order.push_back(k.index);
    return order;
}

std::string EncodeSolidTable(std::span<const SolidTableEntry> entries) {
    std::string text;
    for (const auto& e : entries)
        text += fmt::format("<{}|{:08X}{:08X}{}", e.name, e.size, e.crc, e.filtered ? '1' : '0');
    return text;
}

// Must agree with EncodeSolidTable: 2 stands for "<" and "|", and the tail for the 17 characters
// after the bar (8 of size, 8 of CRC, 1 flag). Their fixed width makes the length known from the
// names alone.
std::uint64_t SolidTableLength(std::span<const std::string> storedNames) {
    std::uint64_t length = 0;
    for (const auto& n : storedNames) length += 2 + SOLID_ENTRY_TAIL + n.size();
    return length;
}

std::vector<std::uint8_t> EncodeSolidArchive(std::uint32_t dictionarySize, std::uint8_t properties,
                                             std::string_view table, std::uint64_t unpackedTotal,
                                             std::span<const std::vector<std::uint8_t>> parts) {
    const auto partCount = static_cast<std::uint32_t>(parts.size());
    // The 4 is the closing magic.
    std::uint64_t length = SolidStreamOffset(partCount) + 4;
    for (const auto& p : parts) length += p.size();
    SolidHeader header{SOLID_ARCHIVE_MAGIC,
                       static_cast<std::uint32_t>(length),
                       static_cast<std::uint32_t>(table.size()),
                       static_cast<std::uint32_t>(unpackedTotal),
                       static_cast<std::uint32_t>(unpackedTotal >> 32),
                       dictionarySize,
                       properties,
                       partCount};
    std::vector<std::uint8_t> out(SOLID_HEADER_SIZE);
    WriteSolidHeader(out.data(), &header);
    for (const auto& p : parts) PutLe32(out, static_cast<std::uint32_t>(p.size()));
    // At this point out holds the header and the part list, and these are what the CRC covers,
    // followed by the table. The order matters: a reader must feed the same bytes in the same
    // sequence, and the CRC itself is appended only afterwards.
    SolidCrc crc;
    crc.Update(out);
    crc.Update(std::span(reinterpret_cast<const std::uint8_t*>(table.data()), table.size()));
    PutLe32(out, crc.value());
    out.reserve(length);
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    PutLe32(out, SOLID_ARCHIVE_MAGIC);
    return out;
}

}  // namespace sfx::package

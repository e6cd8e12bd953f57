/*
 * Builds solid archives, in which the table and all files form one plain text that is compressed
 * in one or more LZMA parts, and makes repeatable test data to put in them. The archive builder
 * filters the marked files, joins them behind the table, encodes the parts and then writes a
 * header that depends on all of these results. Its overrides replace header fields or the table
 * text, and a callback can alter the compressed stream.
 */
#include "solid_fixture.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace installer_fixture {

Bytes X86Encode(Bytes data) {
    // At i an E8 or E9 with four bytes behind it inside the data: a value
    // whose top byte is 00 or FF gets (v + i + 5) mod 2^25, sign-extended
    // from bit 24; either way the scan goes on at i + 5.
    std::size_t i = 0;
    // Calls to one target get the same bytes wherever they stand: E8 at 0 with distance 256 and E8
    // at 5 with distance 251 both become 261. The length of the data does not change.
    while (i + 5 <= data.size()) {
        if (data[i] != 0xE8 && data[i] != 0xE9) {
            ++i;
            continue;
        }
        if (data[i + 4] == 0x00 || data[i + 4] == 0xFF) {
            std::uint32_t v = data[i + 1] | data[i + 2] << 8 | data[i + 3] << 16 | std::uint32_t(data[i + 4]) << 24;
            v = (v + static_cast<std::uint32_t>(i) + 5) & 0x1FFFFFF;
            // Makes the top byte 00 or FF again, so the result passes the same test when the
            // filter is undone: distance -16 at 0 becomes -11, FFFFFFF5.
            if (v & 0x1000000) v |= 0xFE000000;
            for (int k = 0; k < 4; ++k) data[i + 1 + k] = static_cast<std::uint8_t>(v >> (8 * k));
        }
        i += 5;
    }
    return data;
}

std::uint32_t Crc32(const Bytes& data) {
    return static_cast<std::uint32_t>(::crc32(0, data.data(), static_cast<uInt>(data.size())));
}

// The same size and seed give the same bytes. Opcodes outside the calls and jumps contain no E8 or
// E9, so the scan in X86Encode stays in step with the instructions made here.
Bytes CodeLike(std::size_t size, std::uint32_t seed) {
    Bytes out;
    std::uint32_t x = seed * 2654435761u + 1;
    while (out.size() < size) {
        x = x * 1103515245u + 12345;
        const std::uint32_t kind = (x >> 16) % 8;
        if (kind < 3) {
            // call or jmp to one of a few routines, near or far back
            const std::int32_t target =
                static_cast<std::int32_t>((x >> 8) % 64) * 256 - static_cast<std::int32_t>(out.size());
            out.push_back(kind == 0 ? 0xE9 : 0xE8);
            for (int k = 0; k < 4; ++k)
                out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(target) >> (8 * k)));
        } else {
            static const std::uint8_t kOps[] = {0x55, 0x8B, 0xEC, 0x83, 0xC4, 0x5D, 0xC3, 0x89, 0x45, 0x08};
            out.push_back(kOps[(x >> 20) % sizeof kOps]);
        }
    }
    // The last call or jump may run up to four bytes over the size and is cut off.
    out.resize(size);
    return out;
}

Bytes Noise(std::size_t size, std::uint32_t seed) {
    Bytes out(size);
    // The 7 keeps seed 0 from starting at state 0, which the shifts and xors below would never
    // leave.
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 7;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

namespace {

// Encodes plain[from, to) as a raw LZMA stream of its own; from must not lie behind to. Throws if
// liblzma refuses the settings or the output does not fit.
Bytes EncodePart(const SolidArchive& a, const Bytes& plain, std::size_t from, std::size_t to, bool endMarker) {
    lzma_options_lzma options{};
    if (lzma_lzma_preset(&options, static_cast<std::uint32_t>(a.preset))) throw std::runtime_error("preset");
    options.dict_size = a.dictionarySize < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : a.dictionarySize;
    // The properties byte is (pb * 5 + lp) * 9 + lc: 93 gives lc 3, lp 0, pb 2.
    options.lc = a.properties % 9;
    options.lp = a.properties / 9 % 5;
    options.pb = a.properties / 45;
    options.ext_flags = endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    lzma_set_ext_size(options, to - from);
    // The plain bytes in front of the part, up to one dictionary, are handed over as a preset
    // dictionary, so matches can reach back into earlier parts. The first part has none.
    const std::size_t window = std::min<std::size_t>(from, a.dictionarySize);
    if (window != 0) {
        options.preset_dict = plain.data() + from - window;
        options.preset_dict_size = static_cast<std::uint32_t>(window);
    }
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    // The encoder cannot grow the buffer, so it gets half as much again as the input, and 4096
    // bytes that also serve an empty part.
    Bytes stream((to - from) + (to - from) / 2 + 4096);
    std::size_t written = 0;
    if (lzma_raw_buffer_encode(filters, nullptr, plain.data() + from, to - from, stream.data(), &written,
                               stream.size()) != LZMA_OK)
        throw std::runtime_error("lzma_raw_buffer_encode failed");
    stream.resize(written);
    return stream;
}

}  // namespace

Bytes BuildSolidArchive(const SolidArchive& a) {
    Bytes files;
    std::string table;
    char digits[20];
    for (const auto& e : a.entries) {
        const Bytes bytes = e.filtered ? X86Encode(e.data) : e.data;
        files.insert(files.end(), bytes.begin(), bytes.end());
        // Size and CRC describe the file before filtering, so they check what a reader has after
        // undoing the filter.
        std::snprintf(digits, sizeof digits, "%08X%08X", e.size.value_or(static_cast<std::uint32_t>(e.data.size())),
                      e.crc.value_or(Crc32(e.data)));
        table += "<" + e.name + "|" + digits + (e.filtered ? "1" : "0");
    }
    if (a.table) table = *a.table;
    Bytes plain = ToBytes(table);
    AppendBytes(plain, files);

    // Starts count from the beginning of the table and have to ascend within the plain text. One
    // start at 100 in 250 bytes gives the parts 0 to 100 and 100 to 250.
    std::vector<std::uint64_t> starts = {0};
    for (auto s : a.partStarts) starts.push_back(s);
    starts.push_back(plain.size());
    Bytes stream;
    std::vector<std::uint32_t> lengths;
    for (std::size_t p = 0; p + 1 < starts.size(); ++p) {
        const bool last = p + 2 == starts.size();
        // Parts before the last get an end marker regardless of endMarker, which decides for the
        // last one alone.
        const Bytes part = EncodePart(a, plain, starts[p], starts[p + 1], !last || a.endMarker);
        lengths.push_back(static_cast<std::uint32_t>(part.size()));
        AppendBytes(stream, part);
    }
    // The part lengths are already recorded, so they keep the sizes from before the damage, while
    // the archive length below counts the damaged stream.
    if (a.damageStream) a.damageStream(stream);
    if (a.partLengths) lengths = *a.partLengths;

    const std::uint64_t total = a.unpackedTotal.value_or(plain.size());
    Bytes out;
    AppendLe32(out, a.magic.value_or(kSolidMagic));
    const std::size_t lengthAt = out.size();
    AppendLe32(out, 0);
    AppendLe32(out, a.tableLength.value_or(static_cast<std::uint32_t>(table.size())));
    AppendLe32(out, static_cast<std::uint32_t>(total));
    AppendLe32(out, static_cast<std::uint32_t>(total >> 32));
    AppendLe32(out, a.dictionaryField.value_or(a.dictionarySize));
    AppendLe32(out, a.propertiesField.value_or(a.properties));
    AppendLe32(out, static_cast<std::uint32_t>(lengths.size()));
    for (auto l : lengths) AppendLe32(out, l);
    // The 4 is the header CRC, not yet appended. With one part the header takes 32 + 4 bytes, so
    // the stream starts at 40.
    const std::uint32_t length =
        static_cast<std::uint32_t>(out.size() + 4 + stream.size() + (a.closingMagic ? 4 : 0));
    const std::uint32_t archiveLength = a.archiveLength.value_or(length);
    for (int k = 0; k < 4; ++k) out[lengthAt + k] = static_cast<std::uint8_t>(archiveLength >> (8 * k));
    // The CRC covers the header with its final archive length, so that is filled in first, and
    // also the plain table, which the archive itself holds just in compressed form.
    Bytes covered = out;
    AppendBytes(covered, ToBytes(table));
    AppendLe32(out, a.headerCrc.value_or(Crc32(covered)));
    AppendBytes(out, stream);
    if (a.closingMagic) AppendLe32(out, kSolidMagic);
    return out;
}

}  // namespace installer_fixture

#include "sfx/package/solid_writer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "format/solid_archive.h"

namespace sfx::package {
namespace {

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
    for (const auto& e : entries) text += fmt::format("<{}|{:08X}{:08X}", e.name, e.size, e.crc);
    return text;
}

std::uint64_t SolidTableLength(std::span<const std::string> storedNames) {
    std::uint64_t length = 0;
    for (const auto& n : storedNames) length += 18 + n.size();
    return length;
}

// ---- SolidStream ----

Result<SolidStream> SolidStream::Create(const SolidSettings& settings) {
    lzma_options_lzma options{};
    const std::uint32_t preset =
        static_cast<std::uint32_t>(settings.level) | (settings.level == 9 ? LZMA_PRESET_EXTREME : 0u);
    if (lzma_lzma_preset(&options, preset))
        return UsageError(fmt::format("level {} is not one of liblzma's presets", settings.level));
    options.dict_size = settings.dictionarySize;
    options.lc = settings.properties % 9;
    options.lp = settings.properties / 9 % 5;
    options.pb = settings.properties / 45;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    SolidStream s;
    s.stream_.reset(new lzma_stream(LZMA_STREAM_INIT));
    const lzma_ret r = lzma_raw_encoder(s.stream_.get(), filters);
    if (r != LZMA_OK)
        return r == LZMA_MEM_ERROR
                   ? IoError("out of memory for the LZMA encoder")
                   : UsageError(fmt::format("liblzma refuses these settings (error {})", static_cast<int>(r)));
    return s;
}

Status SolidStream::Run(lzma_action action) {
    for (;;) {
        if (out_.size() == out_.capacity()) out_.reserve(std::max<std::size_t>(1u << 20, out_.capacity() * 2));
        const std::size_t before = out_.size();
        out_.resize(out_.capacity());
        stream_->next_out = out_.data() + before;
        stream_->avail_out = out_.size() - before;
        const lzma_ret r = lzma_code(stream_.get(), action);
        out_.resize(out_.size() - stream_->avail_out);
        if (r == LZMA_STREAM_END) return Ok{};
        if (r != LZMA_OK)
            return r == LZMA_MEM_ERROR ? IoError("out of memory in the LZMA encoder")
                                       : DamagedError(fmt::format("internal error: liblzma's encoder failed (error {})",
                                                                  static_cast<int>(r)));
        if (action == LZMA_RUN && stream_->avail_in == 0) return Ok{};
    }
}

Status SolidStream::Add(std::span<const std::uint8_t> bytes) {
    stream_->next_in = bytes.data();
    stream_->avail_in = bytes.size();
    return Run(LZMA_RUN);
}

Result<std::vector<std::uint8_t>> SolidStream::Finish() {
    stream_->next_in = nullptr;
    stream_->avail_in = 0;
    if (auto s = Run(LZMA_FINISH); !s) return s.error();
    return std::move(out_);
}

std::vector<std::uint8_t> EncodeSolidArchive(const SolidSettings& settings, std::uint32_t filteredEntries,
                                             std::span<const SolidTableEntry> entries,
                                             std::span<const std::uint8_t> stream) {
    const std::string table = EncodeSolidTable(entries);
    const std::uint64_t length = SOLID_HEADER_SIZE + table.size() + stream.size() + 4;
    std::vector<std::uint8_t> out;
    out.reserve(length);
    PutLe32(out, SOLID_ARCHIVE_MAGIC);
    PutLe32(out, static_cast<std::uint32_t>(length));
    PutLe32(out, static_cast<std::uint32_t>(SOLID_HEADER_SIZE + table.size()));
    PutLe32(out, settings.dictionarySize);
    PutLe32(out, settings.properties);
    PutLe32(out, filteredEntries);
    out.insert(out.end(), table.begin(), table.end());
    out.insert(out.end(), stream.begin(), stream.end());
    PutLe32(out, SOLID_ARCHIVE_MAGIC);
    return out;
}

}  // namespace sfx::package

// A whole file mapped read-only into memory: how the tool reads installers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "package/result.h"

namespace sfx::package {

class MappedFile {
public:
    // Maps a regular file. Fails (ErrorKind::Io) when it cannot be opened or
    // is not a regular file; an empty file maps to an empty span.
    static Result<MappedFile> Open(const std::string& path);

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace sfx::package

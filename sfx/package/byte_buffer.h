// A byte buffer of a fixed size whose contents start undefined: for output
// that is about to be overwritten in full, where zero-filling first would
// touch (and so commit) every page of a size that a header merely claims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>

namespace sfx::package {

class ByteBuffer {
public:
    ByteBuffer() = default;
    // Nothing when the memory cannot be had.
    static std::optional<ByteBuffer> Allocate(std::size_t size) {
        ByteBuffer buffer;
        // new T[n] without () leaves the bytes uninitialised.
        buffer.data_.reset(new (std::nothrow) std::uint8_t[size ? size : 1]);
        if (!buffer.data_) return std::nullopt;
        buffer.size_ = size;
        return buffer;
    }

    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<std::uint8_t> span() { return {data_.get(), size_}; }
    std::span<const std::uint8_t> span() const { return {data_.get(), size_}; }
    operator std::span<const std::uint8_t>() const { return span(); }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
};

}  // namespace sfx::package

// Bytes with an inaccessible page right behind them (or right in front), so
// that any read or write past that edge faults at once instead of passing
// silently. Sanitizers do not watch mmap'ed memory; the page does.
#ifndef WP32_TESTS_GUARD_BUFFER_H
#define WP32_TESTS_GUARD_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <span>

class GuardBuffer {
public:
    enum class Edge { End, Start };  // which edge of the bytes touches a guard page

    explicit GuardBuffer(std::size_t size, Edge edge = Edge::End);
    explicit GuardBuffer(std::span<const std::uint8_t> contents, Edge edge = Edge::End);
    ~GuardBuffer();
    GuardBuffer(const GuardBuffer&) = delete;
    GuardBuffer& operator=(const GuardBuffer&) = delete;

    std::uint8_t* data() { return data_; }
    std::size_t size() const { return size_; }
    std::span<std::uint8_t> span() { return {data_, size_}; }

private:
    void* mapping_ = nullptr;
    std::size_t mappingSize_ = 0;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

#endif

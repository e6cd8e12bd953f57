/*
 * Maps whole pages with an unreadable, unwritable page on each side and places the bytes flush
 * against the side the caller picked. An access past that edge faults; one past the other edge may
 * land in filler, since sizes rarely fill whole pages.
 */
#include "guard_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

// Layout: guard page | pages holding the bytes | guard page.
GuardBuffer::GuardBuffer(std::size_t size, Edge edge) : size_(size) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 5000 bytes take 8192, and size 0 takes none,
    // leaving the guard pages adjacent.
    const std::size_t inner = (size + page - 1) / page * page;
    mappingSize_ = inner + 2 * page;
    mapping_ = mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED) throw std::runtime_error("mmap failed");
    auto* base = static_cast<std::uint8_t*>(mapping_);
    if (mprotect(base, page, PROT_NONE) != 0 || mprotect(base + page + inner, page, PROT_NONE) != 0) {
        // A constructor that throws gets no destructor call, so the mapping is released here.
        munmap(mapping_, mappingSize_);
        throw std::runtime_error("mprotect failed");
    }
    data_ = edge == Edge::End ? base + page + inner - size : base + page;
    // Not zero: a decoder that reads bytes it never wrote should not be lucky.
    std::memset(base + page, 0xA5, inner);
}

GuardBuffer::GuardBuffer(std::span<const std::uint8_t> contents, Edge edge) : GuardBuffer(contents.size(), edge) {
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!contents.empty()) std::memcpy(data_, contents.data(), contents.size());
}

GuardBuffer::~GuardBuffer() { munmap(mapping_, mappingSize_); }

// The entry-table reader and the name check on arbitrary text. The text sits
// in a buffer that ends at its terminator, so the sanitizer sees any read
// behind it. Each entry must be a proper one: a name of 1 to 259 characters
// with no '|', read from strictly later in the table than the one before.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "format/archive_format.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "entry table: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = std::make_unique<char[]>(size + 1);
    std::memcpy(text.get(), data, size);
    text[size] = 0;
    const std::size_t length = std::strlen(text.get());

    TableReader reader;
    StartTable(&reader, text.get());
    std::uint32_t previous = 0;
    for (;;) {
        char name[MAX_NAME_LENGTH + 1];
        std::uint32_t blockLength;
        const TableStatus status = ReadTableEntry(&reader, name, &blockLength);
        if (status != TABLE_ENTRY) break;
        const std::size_t nameLength = strnlen(name, sizeof name);
        if (nameLength == 0 || nameLength > MAX_NAME_LENGTH) Fail("name length out of range");
        if (std::strchr(name, '|')) Fail("name holds a '|'");
        if (reader.position <= previous || reader.position > length)
            Fail("position does not move forward inside the table");
        previous = reader.position;

        const char* at = nullptr;
        const bool application = CheckEntryName(name, 0, &at) == NAME_SAFE;
        const bool system = CheckEntryName(name, 1, &at) == NAME_SAFE;
        if (system && !application) Fail("a name safe for the system archive but not for the application archive");
        if (application && (name[0] != '\\' || std::strchr(name, ':') || std::strstr(name, "..\\")))
            Fail("an unsafe name passed");
    }

    // The whole text as one name, and the text routines on it.
    const char* at = nullptr;
    const EntryNameFault fault = CheckEntryName(text.get(), size % 2, &at);
    if (at < text.get() || at > text.get() + length || (fault == NAME_NOT_FROM_ROOT) != (at == text.get()))
        Fail("the fault is placed outside the name");
    if (size >= 1) {
        const std::uint32_t start = data[0];
        const std::uint32_t found = FindText(start, text.get(), "<");
        if (found != 0 && (found > length || text[found - 1] != '<' || found < start)) Fail("FindText position");
        ParseHex32(text.get());
    }
    return 0;
}

#include "package/codepage.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>

#include <fmt/format.h>

namespace sfx {
namespace {

// One conversion, the whole text at once; nullopt on any byte that has no
// exact form in the target (iconv without //TRANSLIT or //IGNORE).
std::optional<std::string> Convert(const std::string& to, const std::string& from,
                                   std::string_view text) {
    iconv_t cd = ::iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    bool ok = true;
    while (inLeft > 0) {
        if (::iconv(cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) {
                std::size_t used = out.size() - outLeft;
                out.resize(out.size() * 2);
                outPtr = out.data() + used;
                outLeft = out.size() - used;
                continue;
            }
            ok = false;
            break;
        }
    }
    // Flush any shift state; single-byte and UTF-8 targets write nothing here.
    if (ok && ::iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) ok = false;
    ::iconv_close(cd);
    if (!ok) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

std::string IconvName(std::string_view name) {
    std::string upper;
    for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    bool digits = !upper.empty();
    for (char c : upper) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (digits) return upper == "65001" ? "UTF-8" : "CP" + upper;
    return upper;
}

}  // namespace

Result<CodePage> CodePage::Open(std::string_view name) {
    std::string iconvName = IconvName(name);
    std::string ascii;
    for (int c = 0x20; c < 0x7F; ++c) ascii += static_cast<char>(c);
    auto there = Convert(iconvName, "UTF-8", ascii);
    auto back = Convert("UTF-8", iconvName, ascii);
    if (!there && !back) return UsageError(fmt::format("unknown code page \"{}\"", name));
    if (!there || !back || *there != ascii || *back != ascii)
        return UsageError(fmt::format("code page \"{}\" does not keep ASCII as it is; installers need one that does", name));
    return CodePage(iconvName);
}

std::optional<std::string> CodePage::ToUtf8(std::string_view bytes) const {
    return Convert("UTF-8", iconvName_, bytes);
}

std::optional<std::string> CodePage::FromUtf8(std::string_view utf8) const {
    if (!IsValidUtf8(utf8)) return std::nullopt;
    return Convert(iconvName_, "UTF-8", utf8);
}

bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) { ++i; continue; }
        int extra;
        std::uint32_t cp;
        if ((b & 0xE0) == 0xC0) { extra = 1; cp = b & 0x1F; }
        else if ((b & 0xF0) == 0xE0) { extra = 2; cp = b & 0x0F; }
        else if ((b & 0xF8) == 0xF0) { extra = 3; cp = b & 0x07; }
        else return false;
        if (i + static_cast<std::size_t>(extra) >= text.size()) return false;
        for (int k = 1; k <= extra; ++k) {
            auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

}  // namespace sfx

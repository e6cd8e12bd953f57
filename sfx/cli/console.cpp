#include "cli/console.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "cli/progress.h"

namespace sfx::cli {
namespace {

bool StderrIsTerminal() {
    const char* term = std::getenv("TERM");
    return ::isatty(STDERR_FILENO) == 1 && !(term && std::strcmp(term, "dumb") == 0);
}

}  // namespace

int ExitCodeFor(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Usage: return kExitUsage;
        case ErrorKind::Damaged: return kExitDamaged;
        case ErrorKind::Io: return kExitIo;
    }
    return kExitIo;
}

Console::Console(bool quiet, When colour, When progress) : quiet_(quiet) {
    const bool terminal = StderrIsTerminal();
    const char* noColour = std::getenv("NO_COLOR");
    // An explicit choice on the command line wins over the environment.
    colour_ = colour == When::Auto ? terminal && !(noColour && *noColour) : colour == When::Always;
    progress_ = progress == When::Auto ? terminal && !quiet : progress == When::Always;
}

void Console::Say(std::size_t& counter, std::string_view label, std::string_view colourCode,
                  std::string_view message) {
    std::lock_guard guard(lock_);
    ++counter;
    if (active_) active_->ClearLine();
    std::fflush(stdout);
    if (colour_)
        fmt::print(stderr, "sfx: \x1b[{}m{}:\x1b[0m {}\n", colourCode, label, message);
    else
        fmt::print(stderr, "sfx: {}: {}\n", label, message);
    std::fflush(stderr);
}

void Console::Error(std::string_view message) {
    Say(errors_, "error", "1;31", message);
}

void Console::Warning(std::string_view message) {
    Say(warnings_, "warning", "1;33", message);
}

int Console::Fail(const sfx::Error& error) {
    Error(error.message);
    return ExitCodeFor(error.kind);
}

void Console::Attach(Progress* progress) {
    std::lock_guard guard(lock_);
    active_ = progress;
}

void Console::Detach(Progress* progress) {
    std::lock_guard guard(lock_);
    if (active_ == progress) active_ = nullptr;
}

}  // namespace sfx::cli

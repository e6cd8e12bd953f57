// sfx test: decode every block and check the installer strictly; report
// every problem, not only the first.
#include <fmt/format.h>

#include "cli/progress.h"
#include "commands/commands.h"
#include "commands/ordered_work.h"
#include "commands/problem_report.h"
#include "package/installer_layout.h"
#include "package/mapped_file.h"
#include "package/plural.h"

namespace sfx::commands {

using package::Plural;

int RunTest(const TestOptions& options, cli::Console& console) {
    auto codePage = CodePage::Open(options.codepage);
    if (!codePage) return console.Fail(codePage.error());
    const unsigned threads = ThreadCount(options.threads);
    int result = cli::kExitOk;
    std::size_t totalFiles = 0, totalErrors = 0;

    for (const auto& file : options.files) {
        auto mapped = package::MappedFile::Open(file);
        if (!mapped) {
            result = std::max(result, console.Fail(mapped.error()));
            ++totalErrors;
            continue;
        }
        const auto bytes = mapped->bytes();
        const package::Layout layout = package::ReadLayout(bytes);
        std::size_t errors = 0;
        if (layout.signature && !console.quiet())
            fmt::print("{}: signed, certificate table of {} bytes\n", file, layout.signature->size);
        for (const auto& p : layout.problems) errors += ReportProblem(console, file, p, *codePage, true);

        std::vector<const package::Entry*> intact;
        std::uint64_t unpacked = 0;
        for (const auto& e : layout.entries)
            if (e.intact) {
                intact.push_back(&e);
                unpacked += e.unpackedSize;
            }
        cli::Progress progress(console, "Testing", unpacked, intact.size(), "files");
        RunOrdered<std::vector<package::Problem>>(
            intact.size(), threads,
            [&](std::size_t i) {
                auto decoded = package::DecodeEntry(bytes, *intact[i]);
                progress.Advance(intact[i]->unpackedSize, 1);
                return std::move(decoded.problems);
            },
            [&](std::size_t, std::vector<package::Problem>&& problems) {
                for (const auto& p : problems) errors += ReportProblem(console, file, p, *codePage, true);
                return true;
            });
        progress.Finish();

        totalFiles += layout.entries.size();
        totalErrors += errors;
        if (errors) result = std::max(result, static_cast<int>(cli::kExitDamaged));
        if (options.files.size() > 1 && !console.quiet())
            fmt::print("{}: {}\n", file,
                       errors ? Plural(errors, "error") : fmt::format("{} OK", Plural(layout.entries.size(), "file")));
    }
    if (!console.quiet()) {
        if (totalErrors == 0) fmt::print("All {} OK.\n", Plural(totalFiles, "file"));
        else fmt::print("{}\n", Plural(totalErrors, "error"));
    }
    return result;
}

}  // namespace sfx::commands

// sfx test: decode every block and check the installer strictly; report
// every problem, not only the first.
#include <fmt/format.h>

#include "cli/progress.h"
#include "cli/safe_text.h"
#include "commands/commands.h"
#include "commands/ordered_work.h"
#include "commands/problem_report.h"
#include "package/decode_budget.h"
#include "package/install_folder.h"
#include "package/installer_file_reader.h"
#include "package/installer_layout.h"
#include "package/plural.h"
#include "package/solid_reader.h"
#include "stub/stub_marker.h"

namespace sfx::commands {

using package::Plural;

int RunTest(const TestOptions& options, cli::Console& console) {
    auto codePage = CodePage::Open(options.codepage);
    if (!codePage) return console.Fail(codePage.error());
    const unsigned threads = ThreadCount(options.threads);
    int result = cli::kExitOk;
    std::size_t totalFiles = 0, totalErrors = 0;

    for (const auto& file : options.files) {
        auto reader = package::InstallerFileReader::Open(file);
        if (!reader) {
            result = std::max(result, console.Fail(reader.error()));
            ++totalErrors;
            continue;
        }
        const package::Layout layout = package::ReadLayout(*reader, {&*codePage, package::InstallFolderFor(file)});
        if (layout.readError) {
            result = std::max(result, console.Fail(*layout.readError));
            ++totalErrors;
            continue;
        }
        std::size_t errors = 0;
        if (layout.signature && !console.quiet())
            fmt::print("{}: signed, certificate table of {} bytes\n", file, layout.signature->size);
        for (const auto& p : layout.problems) errors += ReportProblem(console, file, p, *codePage, true);
        for (const auto& p : stub::StubProblems(*reader, layout))
            errors += ReportProblem(console, file, p, *codePage, true);

        std::vector<const package::Entry*> intact;
        std::uint64_t unpacked = 0;
        std::size_t items = 0;
        for (const auto& e : layout.entries)
            if (e.intact) {
                if (!e.solid) intact.push_back(&e);
                unpacked += e.unpackedSize;
                ++items;
            }
        package::DecodeBudget budget;
        std::optional<Error> readError;
        cli::Progress progress(console, "Testing", unpacked, items, "files");
        RunOrdered<package::DecodedEntry>(
            intact.size(), threads,
            [&](std::size_t i) {
                package::DecodedEntry decoded;
                if (!budget.Acquire(i, package::DecodeFootprint(*intact[i]))) return decoded;
                package::DecodeCharge charge(&budget, package::DecodeFootprint(*intact[i]));
                decoded = package::DecodeEntry(*reader, *intact[i]);
                progress.Advance(intact[i]->unpackedSize, 1);
                decoded.data = {};  // only the verdict is kept
                return decoded;
            },
            [&](std::size_t, package::DecodedEntry&& decoded) {
                if (decoded.readError) {
                    readError = decoded.readError;
                    budget.Cancel();
                    return false;
                }
                for (const auto& p : decoded.problems) errors += ReportProblem(console, file, p, *codePage, true);
                return true;
            });
        // A solid archive's one stream, every entry's CRC checked; it stops at the first damage.
        for (const auto& a : layout.archives) {
            if (!a.solid || !a.tableRead) continue;
            const auto check = package::DecodeSolidArchive(
                *reader, a, package::EntriesOf(layout, a),
                [&](const package::Entry&, std::span<const std::uint8_t> piece, bool final) {
                    progress.Advance(piece.size(), final ? 1 : 0);
                    return true;
                });
            for (const auto& p : check.problems) errors += ReportProblem(console, file, p, *codePage, true);
        }
        progress.Finish();
        if (!readError)
            if (auto s = reader->CheckUnchanged(); !s) readError = s.error();
        if (readError) {
            result = std::max(result, console.Fail(*readError));
            ++totalErrors;
            continue;
        }

        totalFiles += layout.entries.size();
        totalErrors += errors;
        if (errors) result = std::max(result, static_cast<int>(cli::kExitDamaged));
        if (options.files.size() > 1 && !console.quiet())
            fmt::print("{}: {}\n", cli::ShownText(file),
                       errors ? Plural(errors, "error") : fmt::format("{} OK", Plural(layout.entries.size(), "file")));
    }
    if (!console.quiet()) {
        if (totalErrors == 0) fmt::print("All {} OK.\n", Plural(totalFiles, "file"));
        else
            fmt::print("{}\n", Plural(totalErrors, "error"));
    }
    return result;
}

}  // namespace sfx::commands

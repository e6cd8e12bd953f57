#include "sfx/commands/problem_report.h"

#include <fmt/format.h>

#include "sfx/cli/safe_text.h"
#include "sfx/package/entry_text.h"

namespace sfx::commands {

std::string DescribeProblem(std::string_view file, const package::Problem& p, const CodePage& codePage) {
    std::string where = cli::ShownText(file);
    if (p.archive) where += fmt::format(": {} archive", package::ArchiveKindName(*p.archive));
    if (!p.entry.empty()) where += fmt::format(", entry {}", package::QuotedName(p.entry, codePage));
    return fmt::format("{}, offset {}: {}", where, p.offset, p.message);
}

bool ReportProblem(cli::Console& console, std::string_view file, const package::Problem& problem,
                   const CodePage& codePage, bool strict) {
    const bool error =
        problem.severity == package::Severity::Damage || (strict && problem.severity == package::Severity::Strict);
    const auto text = DescribeProblem(file, problem, codePage);
    if (error) console.Error(text);
    else
        console.Warning(text);
    return error;
}

}  // namespace sfx::commands

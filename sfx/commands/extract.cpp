// sfx extract: the application files into DIR, the system files into
// DIR/system, every name mapped safely and every file written whole or not at all.
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "cli/progress.h"
#include "commands/commands.h"
#include "commands/ordered_work.h"
#include "commands/problem_report.h"
#include "output/target_folder.h"
#include "package/entry_name.h"
#include "package/entry_pattern.h"
#include "package/install_folder.h"
#include "package/installer_layout.h"
#include "package/mapped_file.h"
#include "package/plural.h"

namespace sfx::commands {
namespace {

using package::ArchiveKind;
using package::Plural;

struct Item {
    const package::Entry* entry;
    std::vector<std::string> components;   // relative to DIR
    std::string path;                      // the same, joined with "/"
    bool skip = false;
};

// Every pattern is tried on every entry, so that each one that matches
// nothing can be named.
bool Included(const std::vector<package::EntryPattern>& patterns, std::vector<bool>& used, std::string_view name) {
    bool any = patterns.empty();
    for (std::size_t k = 0; k < patterns.size(); ++k)
        if (patterns[k].Matches(name)) any = used[k] = true;
    return any;
}

}  // namespace

int RunExtract(const ExtractOptions& options, cli::Console& console) {
    auto codePage = CodePage::Open(options.codepage);
    if (!codePage) return console.Fail(codePage.error());
    std::string dir = options.dir;
    if (dir.empty()) {
        const auto folder = package::InstallFolderFor(options.file);
        if (!folder.defined || folder.name.empty())
            return console.Fail(UsageError(fmt::format(
                "the installer would not make a sub-folder for the name {}; choose the folder with -d DIR",
                std::filesystem::path(options.file).filename().string())));
        dir = folder.name;
    }

    auto mapped = package::MappedFile::Open(options.file);
    if (!mapped) return console.Fail(mapped.error());
    const auto bytes = mapped->bytes();
    const package::Layout layout = package::ReadLayout(bytes);
    int result = cli::kExitOk;
    if (layout.signature && options.verbose && !console.quiet())
        fmt::print("{}: signed, certificate table of {} bytes\n", options.file, layout.signature->size);
    for (const auto& p : layout.problems)
        if (ReportProblem(console, options.file, p, *codePage, false)) result = cli::kExitDamaged;
    if (layout.archives.empty()) return cli::kExitDamaged;

    // Which entries go where. A later entry of the same path replaces an
    // earlier one, as on Windows.
    std::vector<Item> items;
    std::map<std::string, std::size_t> byPath;
    const std::vector<package::EntryPattern> patterns(options.include.begin(), options.include.end());
    std::vector<bool> used(patterns.size(), false);
    for (const auto& e : layout.entries) {
        if (!Included(patterns, used, package::ListedName(e, *codePage))) continue;
        if (!e.intact) continue;
        auto components = package::HostComponentsFor(e.name, *codePage);
        if (!components) {
            console.Error(fmt::format("{}: entry \"{}\": {}", options.file, package::DisplayName(e.name, *codePage),
                                      components.error().message));
            result = cli::kExitDamaged;
            continue;
        }
        if (e.archive == ArchiveKind::System) components->insert(components->begin(), "system");
        Item item{&e, std::move(*components), {}};
        for (std::size_t i = 0; i < item.components.size(); ++i) item.path += (i ? "/" : "") + item.components[i];
        if (auto [it, fresh] = byPath.emplace(item.path, items.size()); !fresh) {
            const auto& earlier = *items[it->second].entry;
            console.Warning(fmt::format("{}: {} entry \"{}\" and {} entry \"{}\" both go to {}; the later one is kept",
                                        options.file, package::ArchiveKindName(earlier.archive),
                                        package::DisplayName(earlier.name, *codePage), package::ArchiveKindName(e.archive),
                                        package::DisplayName(e.name, *codePage), item.path));
            items[it->second].skip = true;
            it->second = items.size();
        }
        items.push_back(std::move(item));
    }

    // As tar does: name each pattern that found nothing, extract what the others found, and fail.
    for (std::size_t k = 0; k < patterns.size(); ++k)
        if (!used[k]) {
            console.Warning(
                fmt::format("{}: no entry matches \"{}\" (patterns match names as sfx list prints them, "
                            "e.g. \"\\docs\\*\", \"*.txt\" or \"{}\\*\")",
                            options.file, patterns[k].text(), package::kSystemPrefix));
            result = std::max(result, static_cast<int>(cli::kExitUsage));
        }
    if (items.empty() && !patterns.empty()) return result;

    auto target = output::TargetFolder::Open(dir);
    if (!target) return console.Fail(target.error());

    // Existing files are looked at before anything is written, so that
    // --overwrite=error refuses the whole run rather than half of it.
    std::size_t skipped = 0, conflicts = 0;
    for (auto& item : items) {
        if (item.skip) continue;
        auto exists = target->Exists(item.components);
        if (!exists) {
            console.Error(exists.error().message);
            result = std::max(result, static_cast<int>(cli::kExitIo));
            item.skip = true;
            continue;
        }
        if (!*exists) continue;
        if (options.overwrite == Overwrite::Error) {
            console.Error(fmt::format("{} already exists (use --overwrite=skip or --overwrite=always)",
                                      target->Display(item.components)));
            ++conflicts;
        } else if (options.overwrite == Overwrite::Skip) {
            item.skip = true;
            ++skipped;
            if (options.verbose && !console.quiet()) fmt::print("skipped {}\n", target->Display(item.components));
        }
    }
    if (conflicts) {
        console.Error(fmt::format("{} in the way; nothing was extracted", Plural(conflicts, "existing file")));
        return cli::kExitIo;
    }

    std::vector<const Item*> work;
    std::uint64_t totalBytes = 0;
    for (const auto& item : items)
        if (!item.skip) {
            work.push_back(&item);
            totalBytes += item.entry->unpackedSize;
        }
    cli::Progress progress(console, "Extracting", totalBytes, work.size(), "files");
    std::size_t written = 0;
    std::uint64_t writtenBytes = 0;
    RunOrdered<package::DecodedEntry>(
        work.size(), ThreadCount(options.threads),
        [&](std::size_t i) { return package::DecodeEntry(bytes, *work[i]->entry); },
        [&](std::size_t i, package::DecodedEntry&& decoded) {
            const Item& item = *work[i];
            for (const auto& p : decoded.problems) ReportProblem(console, options.file, p, *codePage, false);
            if (!decoded.ok) {
                result = std::max(result, static_cast<int>(cli::kExitDamaged));
                return true;
            }
            const auto outcome = target->Write(item.components, decoded.data, options.overwrite == Overwrite::Always);
            using Outcome = output::TargetFolder::Outcome;
            if (outcome.outcome == Outcome::Blocked || outcome.outcome == Outcome::Failed) {
                console.Error(outcome.message);
                result = std::max(result, static_cast<int>(cli::kExitIo));
                // A full disk or a read-only folder would fail every later file as well.
                return outcome.outcome == Outcome::Blocked;
            }
            if (outcome.outcome == Outcome::AlreadyExists) {
                if (options.overwrite == Overwrite::Error) {
                    console.Error(fmt::format("{} appeared while extracting; left as it is", target->Display(item.components)));
                    result = std::max(result, static_cast<int>(cli::kExitIo));
                } else {
                    ++skipped;
                }
                return true;
            }
            ++written;
            writtenBytes += decoded.data.size();
            progress.Advance(decoded.data.size(), 1);
            if (options.verbose && !console.quiet()) fmt::print("{}\n", target->Display(item.components));
            return true;
        });
    progress.Finish();
    if (!console.quiet()) {
        std::string line = fmt::format("{} extracted ({} bytes) into {}", Plural(written, "file"), writtenBytes, target->path());
        if (skipped) line += fmt::format(", {} skipped", Plural(skipped, "existing file"));
        if (console.errors()) line += fmt::format(", {}", Plural(console.errors(), "error"));
        fmt::print("{}\n", line);
    }
    return result;
}

}  // namespace sfx::commands

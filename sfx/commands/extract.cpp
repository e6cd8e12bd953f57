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
#include "cli/safe_text.h"
#include "package/decode_budget.h"
#include "package/entry_name.h"
#include "package/entry_pattern.h"
#include "package/entry_text.h"
#include "package/install_folder.h"
#include "package/installer_file_reader.h"
#include "package/installer_layout.h"
#include "package/solid_reader.h"
#include "package/name_clashes.h"
#include "package/plural.h"

namespace sfx::commands {
namespace {

using package::ArchiveKind;
using package::Plural;

struct Item {
    const package::Entry* entry;
    std::vector<std::string> components;  // relative to DIR
    std::string path;                     // the same, joined with "/"
    bool skip = false;
    bool system = false;  // from the system archive
};

// Every pattern is tried on every entry, so that each one that matches
// nothing can be named.
bool Included(const std::vector<package::EntryPattern>& patterns, std::vector<bool>& used, std::string_view name) {
    bool any = patterns.empty();
    for (std::size_t k = 0; k < patterns.size(); ++k)
        if (patterns[k].Matches(name)) any = used[k] = true;
    return any;
}

// Files from this size on are decoded only when the target has room for them.
constexpr std::uint32_t kRoomCheckSize = 1u << 20;

struct Decoded {
    package::DecodedEntry entry;
    std::optional<std::uint64_t> noRoom;  // the free bytes, when too few
};

}  // namespace

int RunExtract(const ExtractOptions& options, cli::Console& console) {
    auto codePage = CodePage::Open(options.codepage);
    if (!codePage) return console.Fail(codePage.error());
    std::string dir = options.dir;
    if (dir.empty()) {
        const auto folder = package::InstallFolderFor(options.file);
        if (!folder.defined || folder.name.empty())
            return console.Fail(UsageError(fmt::format(
                "the installer would not make a sub-folder for the name {}{}; choose the folder with -d DIR",
                cli::ShownText(std::filesystem::path(options.file).filename().string()),
                folder.degenerate
                    ? fmt::format(" (it leaves {}, which names no folder of its own)", cli::QuotedText(folder.cut))
                    : "")));
        dir = folder.name;
    }

    auto reader = package::InstallerFileReader::Open(options.file);
    if (!reader) return console.Fail(reader.error());
    const package::Layout layout = package::ReadLayout(*reader, {&*codePage, package::InstallFolderFor(options.file)});
    if (layout.readError) return console.Fail(*layout.readError);
    const std::string shownFile = cli::ShownText(options.file);
    int result = cli::kExitOk;
    if (layout.signature && options.verbose && !console.quiet())
        fmt::print("{}: signed, certificate table of {} bytes\n", options.file, layout.signature->size);
    for (const auto& p : layout.problems)
        if (ReportProblem(console, options.file, p, *codePage, false)) result = cli::kExitDamaged;
    if (layout.archives.empty()) return cli::kExitDamaged;

    // Which entries go where. A later entry of the same name (but for case)
    // replaces an earlier one, as on Windows, which keeps the earlier name.
    std::vector<Item> items;
    std::map<std::pair<int, std::string>, std::size_t> byName;  // (archive, folded name) -> item
    const std::vector<package::EntryPattern> patterns(options.include.begin(), options.include.end());
    std::vector<bool> used(patterns.size(), false);
    for (const auto& e : layout.entries) {
        if (!Included(patterns, used, package::ListedName(e, *codePage))) continue;
        if (!e.intact) continue;
        auto components = package::HostComponentsFor(e.name, *codePage);
        if (!components) {
            console.Error(fmt::format("{}: entry {}: {}", shownFile, package::QuotedName(e.name, *codePage),
                                      components.error().message));
            result = cli::kExitDamaged;
            continue;
        }
        const bool system = e.archive == ArchiveKind::System;
        if (system && options.systemDir.empty()) components->insert(components->begin(), "system");
        Item item{&e, std::move(*components), {}};
        item.system = system;
        for (std::size_t i = 0; i < item.components.size(); ++i) item.path += (i ? "/" : "") + item.components[i];
        const auto key = std::make_pair(static_cast<int>(e.archive), package::FoldedName(e.name, *codePage));
        if (auto [it, fresh] = byName.emplace(key, items.size()); !fresh) {
            // The layout has said so; the earlier name stays, the later contents win.
            item.components = items[it->second].components;
            item.path = items[it->second].path;
            items[it->second].skip = true;
            it->second = items.size();
        }
        items.push_back(std::move(item));
    }
    // The installer puts system files into the system folder, never among
    // the application's: a "\system\..." entry of the application archive
    // must not meet one of the system archive in DIR/system.
    if (options.systemDir.empty()) {
        std::map<std::string, const Item*> appPaths;
        for (const auto& item : items)
            if (!item.skip && !item.system) appPaths.emplace(item.path, &item);
        std::size_t clashes = 0;
        for (const auto& item : items) {
            if (item.skip || !item.system) continue;
            auto it = appPaths.find(item.path);
            if (it == appPaths.end()) continue;
            console.Error(
                fmt::format("{}: application entry {} and system entry {} would both be {}; the installer "
                            "puts them into different folders",
                            shownFile, package::QuotedName(it->second->entry->name, *codePage),
                            package::QuotedName(item.entry->name, *codePage), cli::ShownText(dir + "/" + item.path)));
            ++clashes;
        }
        if (clashes) {
            console.Error("give --system-dir DIR to extract the system files elsewhere; nothing was extracted");
            return cli::kExitUsage;
        }
    }

    // As tar does: name each pattern that found nothing, extract what the others found, and fail.
    for (std::size_t k = 0; k < patterns.size(); ++k)
        if (!used[k]) {
            console.Warning(
                fmt::format("{}: no entry matches \"{}\" (patterns match names as sfx list prints them, "
                            "e.g. \"\\docs\\*\", \"*.txt\" or \"{}\\*\")",
                            shownFile, patterns[k].text(), package::kSystemPrefix));
            result = std::max(result, static_cast<int>(cli::kExitUsage));
        }
    if (items.empty() && !patterns.empty()) return result;

    auto target = output::TargetFolder::Open(dir);
    if (!target) return console.Fail(target.error());
    std::optional<output::TargetFolder> systemTarget;
    if (!options.systemDir.empty()) {
        auto opened = output::TargetFolder::Open(options.systemDir);
        if (!opened) return console.Fail(opened.error());
        systemTarget.emplace(std::move(*opened));
    }
    auto targetOf = [&](const Item& item) -> const output::TargetFolder& {
        return item.system && systemTarget ? *systemTarget : *target;
    };

    // Existing files are looked at before anything is written, so that
    // --overwrite=error refuses the whole run rather than half of it.
    std::size_t skipped = 0, conflicts = 0;
    for (auto& item : items) {
        if (item.skip) continue;
        auto exists = targetOf(item).Exists(item.components);
        if (!exists) {
            console.Error(exists.error().message);
            result = std::max(result, static_cast<int>(cli::kExitIo));
            item.skip = true;
            continue;
        }
        if (!*exists) continue;
        if (options.overwrite == Overwrite::Error) {
            console.Error(fmt::format("{} already exists (use --overwrite=skip or --overwrite=always)",
                                      targetOf(item).Display(item.components)));
            ++conflicts;
        } else if (options.overwrite == Overwrite::Skip) {
            item.skip = true;
            ++skipped;
            if (options.verbose && !console.quiet())
                fmt::print("skipped {}\n", targetOf(item).Display(item.components));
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
    package::DecodeBudget budget;
    std::optional<Error> readError;
    RunOrdered<Decoded>(
        work.size(), ThreadCount(options.threads),
        [&](std::size_t i) {
            Decoded out;
            const auto& entry = *work[i]->entry;
            if (entry.solid) return out;  // below, in one pass over its archive's stream
            if (!budget.Acquire(i, package::DecodeFootprint(entry))) return out;
            package::DecodeCharge charge(&budget, package::DecodeFootprint(entry));
            // No file is decoded that the disk has no room for: a small block
            // can claim, and really hold, gigabytes.
            if (entry.unpackedSize >= kRoomCheckSize) {
                const auto free = targetOf(*work[i]).Room();
                if (free && *free < entry.unpackedSize) {
                    out.noRoom = *free;
                    return out;
                }
            }
            out.entry = package::DecodeEntry(*reader, entry);
            out.entry.charge = std::move(charge);
            return out;
        },
        [&](std::size_t i, Decoded&& result_) {
            const Item& item = *work[i];
            if (item.entry->solid) return true;
            auto& decoded = result_.entry;
            auto stop = [&] {
                budget.Cancel();
                return false;
            };
            if (result_.noRoom) {
                console.Error(fmt::format("not enough room for {}: it takes {} bytes, and only {} can be written there",
                                          targetOf(item).Display(item.components), item.entry->unpackedSize,
                                          *result_.noRoom));
                result = std::max(result, static_cast<int>(cli::kExitIo));
                return stop();
            }
            if (decoded.readError) {
                readError = decoded.readError;
                return stop();
            }
            for (const auto& p : decoded.problems) ReportProblem(console, options.file, p, *codePage, false);
            if (!decoded.ok) {
                result = std::max(result, static_cast<int>(cli::kExitDamaged));
                return true;
            }
            const auto outcome =
                targetOf(item).Write(item.components, decoded.data.span(), options.overwrite == Overwrite::Always);
            using Outcome = output::TargetFolder::Outcome;
            if (outcome.outcome == Outcome::Blocked || outcome.outcome == Outcome::Failed) {
                console.Error(outcome.message);
                result = std::max(result, static_cast<int>(cli::kExitIo));
                // A full disk or a read-only folder would fail every later file as well.
                return outcome.outcome == Outcome::Blocked || stop();
            }
            if (outcome.outcome == Outcome::AlreadyExists) {
                if (options.overwrite == Overwrite::Error) {
                    console.Error(fmt::format("{} appeared while extracting; left as it is",
                                              targetOf(item).Display(item.components)));
                    result = std::max(result, static_cast<int>(cli::kExitIo));
                } else {
                    ++skipped;
                }
                return true;
            }
            ++written;
            writtenBytes += decoded.data.size();
            progress.Advance(decoded.data.size(), 1);
            if (options.verbose && !console.quiet()) fmt::print("{}\n", targetOf(item).Display(item.components));
            return true;
        });
    // Solid archives: one pass over each stream; a file is written once it
    // is whole and its CRC matches, and the first damage ends that archive.
    std::map<const package::Entry*, const Item*> solidWork;
    for (const Item* item : work)
        if (item->entry->solid) solidWork.emplace(item->entry, item);
    for (const auto& a : layout.archives) {
        if (!a.solid || !a.tableRead || solidWork.empty() || readError) continue;
        std::vector<std::uint8_t> data;
        bool more = true;
        const auto check = package::DecodeSolidArchive(
            *reader, a, package::EntriesOf(layout, a),
            [&](const package::Entry& e, std::span<const std::uint8_t> piece, bool final) {
                const auto it = solidWork.find(&e);
                if (it == solidWork.end()) return true;
                if (!final) {
                    data.insert(data.end(), piece.begin(), piece.end());
                    return true;
                }
                const Item& item = *it->second;
                const auto outcome =
                    targetOf(item).Write(item.components, data, options.overwrite == Overwrite::Always);
                using Outcome = output::TargetFolder::Outcome;
                if (outcome.outcome == Outcome::Written) {
                    ++written;
                    writtenBytes += data.size();
                    progress.Advance(data.size(), 1);
                    if (options.verbose && !console.quiet())
                        fmt::print("{}\n", targetOf(item).Display(item.components));
                } else if (outcome.outcome == Outcome::AlreadyExists && options.overwrite != Overwrite::Error) {
                    ++skipped;
                } else {
                    console.Error(outcome.outcome == Outcome::AlreadyExists
                                      ? fmt::format("{} appeared while extracting; left as it is",
                                                    targetOf(item).Display(item.components))
                                      : outcome.message);
                    result = std::max(result, static_cast<int>(cli::kExitIo));
                    more = outcome.outcome != Outcome::Failed;
                }
                data.clear();
                return more;
            });
        for (const auto& p : check.problems)
            if (ReportProblem(console, options.file, p, *codePage, false))
                result = std::max(result, static_cast<int>(cli::kExitDamaged));
        if (!more) break;
    }
    progress.Finish();
    if (!readError)
        if (auto s = reader->CheckUnchanged(); !s) readError = s.error();
    if (readError) {
        console.Error(readError->message);
        result = std::max(result, static_cast<int>(cli::kExitIo));
    }
    if (!console.quiet()) {
        std::string line = fmt::format("{} extracted ({} bytes) into {}", Plural(written, "file"), writtenBytes,
                                       cli::ShownText(target->path()));
        if (skipped) line += fmt::format(", {} skipped", Plural(skipped, "existing file"));
        if (console.errors()) line += fmt::format(", {}", Plural(console.errors(), "error"));
        fmt::print("{}\n", line);
    }
    return result;
}

}  // namespace sfx::commands

/*
 * Collects the file paths a settings record names and removes those its origin lists as named by
 * others. forEachPath is the one list of path fields, so reading (namedPaths) and clearing
 * (leaveBehind, dropLeftBehind) agree on which fields count. leaveBehind clears such paths in the
 * copy about to be written and reports each one once. dropLeftBehind later applies a save's report
 * to the record in memory, including the choices handled in others_choices.
 */
#include "models/named_paths.h"

#include "models/others_choices.h"
#include "models/settings_secrets.h"
#include "models/station_path.h"

#include <algorithm>

namespace ondaline {

namespace {

// Each path field of the record, with what it names for the lines.
template <typename Record, typename Visit>
void forEachPath(Record& record, Visit visit)
{
    visit(record.nowPlaying.filePath, "Song file");
    visit(record.defaultImagePath, "Default image");
    for (auto& entry : record.entries) visit(entry.imagePath, "Scheduled image");
}

}  // namespace

std::set<std::string> namedPaths(const ImageScheduleConfig& record)
{
    std::set<std::string> paths;
    forEachPath(record, [&](const std::string& path, const char*) {
        if (!path.empty()) paths.insert(path);
    });
    return paths;
}

bool holdsPathsOthersNamedElsewhere(const ImageScheduleConfig& record)
{
    const auto& byOthers = record.origin.namedByOthers;
    // With no paths of others, or with the record still in the station folder its rules were
    // judged for, nothing is held elsewhere.
    if (byOthers.paths.empty() || byOthers.rules.folder == StationPath::load()) return false;
    const std::set<std::string> named = namedPaths(record);
    return std::any_of(named.begin(), named.end(),
                       [&](const std::string& path) { return byOthers.paths.contains(path); });
}

std::vector<LeftBehind> leaveBehind(const ImageScheduleConfig& record, ImageScheduleConfig& written)
{
    const auto& byOthers = record.origin.namedByOthers;
    // The rules may name no one who may change the settings; "others" stands in the message then.
    const std::string who = byOthers.rules.readAs ? byOthers.rules.readAs->who : std::string("others");
    std::vector<LeftBehind> left;
    forEachPath(written, [&](std::string& path, const char* what) {
        if (path.empty() || !byOthers.paths.contains(path)) return;
        // The same path in two fields, say the default image and a scheduled image, is reported
        // once, yet every field holding it is cleared.
        if (std::none_of(left.begin(), left.end(), [&](const LeftBehind& l) { return l.path == path; }))
            left.push_back({what, path, who + " may change the settings it came from"});
        path.clear();
    });
    return left;
}

void dropLeftBehind(ImageScheduleConfig& record, const SettingsSave& save)
{
    const std::vector<LeftBehind>& left = save.leftBehind;
    // The record as it was before any choice changes is what holdBackFromServersLeftBehind
    // compares against.
    const ImageScheduleConfig before = record;
    const std::string* choicesWhy = nullptr;
    for (const LeftBehind& l : left)
        if (takeChoiceLeftBehind(record, l)) choicesWhy = &l.why;
    forEachPath(record, [&](std::string& path, const char*) {
        // Entries with an `instead` hold a choice's value in `path`, not a file, so they never
        // clear a path field.
        if (std::any_of(left.begin(), left.end(), [&](const LeftBehind& l) { return !l.instead && l.path == path; }))
            path.clear();
    });
    if (choicesWhy) holdBackFromServersLeftBehind(record, before, *choicesWhy, save.written && save.notOwn.empty());
}

}  // namespace ondaline

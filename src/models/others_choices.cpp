/*
 * Treats a fixed set of record fields, each text or a 64-bit integer, as named choices read and
 * written as text. kChoices maps each label to a member pointer, and textOf and setText convert
 * through that variant. leaveChoicesBehind swaps each value in the written copy that matches what
 * others chose for the target station's own value, and records both. takeChoiceLeftBehind later
 * applies such an entry to the record in memory by its label.
 */
#include "models/others_choices.h"

#include "models/station_path.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <variant>

namespace ondaline {

namespace {

using Record = ImageScheduleConfig;

struct Choice {
    const char* what;
    // The alternative held decides whether the field is text or a number shown in decimal.
    std::variant<std::string Record::*, std::int64_t Record::*> field;
};

constexpr Choice kChoices[] = {
    {"Streaming service", &Record::streamMode},
    {"RTMP server", &Record::serverURL},
    {"Icecast host", &Record::icecastHost},
    {"Icecast port", &Record::icecastPort},
    {"Icecast mount", &Record::icecastMount},
    {"Application to capture", &Record::appCaptureName},
    {"Program of the application to capture", &Record::appCaptureBundleID},
};

std::string textOf(const Record& record, const Choice& choice)
{
    if (const auto* text = std::get_if<std::string Record::*>(&choice.field)) return record.**text;
    // A port of 8000 reads as "8000", the form compared with the choices others made.
    return std::to_string(record.*std::get<std::int64_t Record::*>(choice.field));
}

void setText(Record& record, const Choice& choice, const std::string& value)
{
    if (const auto* text = std::get_if<std::string Record::*>(&choice.field)) {
        record.** text = value;
        return;
    }
    std::int64_t number = 0;
    // Only a whole decimal integer is taken: "80x", an empty string or a number beyond int64
    // leaves the field as it was.
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error == std::errc{} && end == value.data() + value.size())
        record.*std::get<std::int64_t Record::*>(choice.field) = number;
}

}  // namespace

std::map<std::string, std::string> choicesOf(const Record& record)
{
    std::map<std::string, std::string> choices;
    for (const Choice& choice : kChoices) choices[choice.what] = textOf(record, choice);
    return choices;
}

bool holdsChoicesOthersMadeElsewhere(const Record& record)
{
    const auto& byOthers = record.origin.namedByOthers;
    // With no choices of others, or with the record still in the station folder its rules were
    // judged for, nothing is held elsewhere.
    if (byOthers.choices.empty() || byOthers.rules.folder == StationPath::load()) return false;
    return std::any_of(std::begin(kChoices), std::end(kChoices), [&](const Choice& choice) {
        const auto theirs = byOthers.choices.find(choice.what);
        // A choice counts only while the record's current value equals the one others made.
        return theirs != byOthers.choices.end() && theirs->second == textOf(record, choice);
    });
}

std::vector<LeftBehind> leaveChoicesBehind(const Record& record, Record& written, const Record& stations,
                                           bool stationsOwn)
{
    const auto& byOthers = record.origin.namedByOthers;
    const std::string who = byOthers.rules.readAs ? byOthers.rules.readAs->who : std::string("others");
    std::vector<LeftBehind> left;
    for (const Choice& choice : kChoices) {
        const auto theirs = byOthers.choices.find(choice.what);
        const std::string value = textOf(written, choice);
        // Skips choices others did not make, and those the written copy no longer holds as they
        // made them.
        if (theirs == byOthers.choices.end() || theirs->second != value) continue;
        const std::string instead = textOf(stations, choice);
        // Where the station chose the same, nothing changes.
        if (instead == value) continue;
        // The written copy takes the station's value; the entry records the dropped value in its
        // path and the replacement in instead, with stationsOwn.
        setText(written, choice, instead);
        left.push_back({choice.what, value, who + " may change the settings it came from", instead, stationsOwn});
    }
    return left;
}

bool takeChoiceLeftBehind(Record& record, const LeftBehind& left)
{
    // A path entry has no instead and is left to dropLeftBehind.
    if (!left.instead) return false;
    for (const Choice& choice : kChoices)
        if (left.what == choice.what) setText(record, choice, *left.instead);
    return true;
}

}  // namespace ondaline

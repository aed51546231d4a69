/*
 * Moves the record to a newly browsed station folder and reports the outcome for the log.
 * chooseStation writes the pointer file, then reads it back; only if it names the folder does it
 * ask the record how the station change goes. A carry saves the record, and the outcome depends on
 * whether that save wrote. Taking the station's own settings or the defaults both reload and
 * replace the record. line() turns the result into one log line.
 */
#include "models/station_choice.h"

#include "models/station_path.h"

namespace ondaline {

StationChoice chooseStation(ImageScheduleConfig& record, const std::string& folder)
{
    StationChoice choice;
    choice.folder = folder;
    choice.left = record.origin.file;
    // True only where the origin has recorded contents that say no file was present; with no
    // contents recorded it stays false.
    choice.leftMissing = record.origin.contents && !record.origin.contents->present;
    StationPath::save(folder);
    // The pointer file is read back: unless it names the folder, the outcome stays notChanged,
    // `file` stays empty and the record is untouched.
    if (StationPath::load() != folder) return choice;
    choice.file = ImageScheduleConfig::configFile();
    switch (record.stationChanged()) {
    case ImageScheduleConfig::StationChange::carry:
        choice.carry = record.save();
        choice.outcome = choice.carry.written ? StationChoice::Outcome::carried : StationChoice::Outcome::notCarried;
        return choice;
    case ImageScheduleConfig::StationChange::takeItsOwn:
        choice.outcome = StationChoice::Outcome::itsOwn;
        break;
    case ImageScheduleConfig::StationChange::takeDefaults:
        choice.outcome = StationChoice::Outcome::defaults;
        break;
    }
    // Both itsOwn and defaults end here, loading as a launch would; the loaded config then
    // replaces the caller's record.
    choice.taken = ImageScheduleConfig::loadReporting();
    record = choice.taken->config;
    return choice;
}

std::string StationChoice::line() const
{
    const std::string now = "Station folder now " + folder;
    const std::string yours = leftMissing ? "yours, never stored," : "yours from " + left;
    switch (outcome) {
    case Outcome::notChanged:
        return "⚠ Station folder not changed to " + folder + ": " + StationPath::dotFile() + " could not be written";
    case Outcome::carried:
        // Said only once it is so.
        return now + " — it had no settings: " + yours + " carried into " + file;
    case Outcome::notCarried:
        return "⚠ " + now + " — it has no settings, and " + yours + " could not be carried into " + file;
    case Outcome::itsOwn:
        // The chosen folder's settings file is the one the record came from, so the same station
        // was chosen again.
        if (file == left) return now + ", the station in use — its settings taken again from " + file;
        return now + " — its own settings taken from " + file + "; nothing of " + left + " carried into it";
    case Outcome::defaults:
        return now + " — it had no settings; " + left +
               " is not carried into it, as others may change it — settings start from defaults";
    }
    return now;
}

}  // namespace ondaline

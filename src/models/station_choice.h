#pragma once

// Browse's choice of a station folder, as the settings see it: the pointer
// file names the folder, and the record becomes that station's. A folder
// with a settings file keeps it as it is, and its settings are taken as a
// launch there takes them; into a folder with no settings yet the record
// goes along, only where no one else may change the settings it came from;
// otherwise the new station starts from the defaults.

#include "models/image_schedule_config.h"

#include <optional>
#include <string>

namespace ondaline {

struct StationChoice {
    enum class Outcome {
        notChanged,  // the pointer file could not be written: the station is the one left
        carried,     // the record was written into the chosen folder, which had no settings
        notCarried,  // it could not be: `carry` says why, and the record is still the one left
        itsOwn,      // the chosen station's own settings were taken
        defaults,    // others may change the settings left: the defaults were taken
    };
    Outcome outcome = Outcome::notChanged;
    std::string folder;        // as chosen
    std::string left;          // the settings file the record came from
    bool leftMissing = false;  // and there was none there: the record was never stored
    std::string file;          // the chosen station's settings file
    SettingsSave carry;        // carried, notCarried
    // itsOwn, defaults: what loading found, as a launch there finds it; its
    // record is the record now.
    std::optional<SettingsLoad> taken;

    // What was done, for the log.
    std::string line() const;
};

StationChoice chooseStation(ImageScheduleConfig& record, const std::string& folder);

}  // namespace ondaline

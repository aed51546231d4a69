#pragma once

// Settings the operator edited that could not be saved where they belong
// (the folder cannot be made, another station's settings are there, ...):
// kept in their private file "unsaved-settings.json" beside the secrets
// (models/private_entries.h), one entry for each settings file, as that
// file would hold them, so that no edit is lost.

#include "models/image_schedule_config.h"

#include <string>

namespace ondaline {

struct KeptSettings {
    std::string file;     // the private file
    std::string notKept;  // why they could not be kept there; empty where they are
};

// Keeps `record` for `settingsFile`, in place of what was kept for it
// before. The operator's own secrets go with it; others' go into no file.
KeptSettings keepUnsavedSettings(const ImageScheduleConfig& record, const std::string& settingsFile);

}  // namespace ondaline

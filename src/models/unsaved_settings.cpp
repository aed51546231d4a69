/*
 * Stores settings that could not be saved as a private entry for their settings file, encoded as
 * that file would hold them.
 */
#include "models/unsaved_settings.h"

#include "models/private_entries.h"
#include "models/settings_codec.h"
#include "models/settings_secrets.h"

namespace ondaline {

namespace {

constexpr const char* kFileName = "unsaved-settings.json";

}  // namespace

KeptSettings keepUnsavedSettings(const ImageScheduleConfig& record, const std::string& settingsFile)
{
    KeptSettings kept{privateFile(kFileName), {}};
    ImageScheduleConfig written = record;
    // `own` is true, so the operator's own secrets are written with the settings.
    putSecretsInFile(record, written, true);
    const std::optional<std::string> json = encodeSettings(written);
    // Encoding gives nothing for a non-finite value, and then the private file is left unchanged.
    if (!json) {
        kept.notKept = "a setting is not a finite number";
        return kept;
    }
    // The entry is replaced whole by the parsed JSON; the call's result, empty on success, becomes
    // `notKept`.
    kept.notKept = changePrivateEntry(kFileName, settingsFile, true,
                                      [&](PrivateEntry& entry) { entry = PrivateEntry::parse(*json); });
    return kept;
}

}  // namespace ondaline

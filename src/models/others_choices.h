#pragma once

// What a settings record chooses beside the files it names: where the
// stream goes (the service, the RTMP server, the Icecast server and mount)
// and what sound goes on air (the application to capture). Chosen in
// settings others could change, each stays theirs: a record carried into
// another station takes that station's own choice in its place, or the
// default, as a path others named is left behind.

#include "models/image_schedule_config.h"

#include <map>
#include <string>
#include <vector>

namespace ondaline {

// Each choice the record makes, as a line shows it, by what it is.
std::map<std::string, std::string> choicesOf(const ImageScheduleConfig& record);

// Whether the record is in another station than the settings others could
// change that it came from, and still makes a choice they made there.
bool holdsChoicesOthersMadeElsewhere(const ImageScheduleConfig& record);

// Puts into `written`, a record carried into another station, that
// station's own choice (`stations`: its settings as they were, or the
// defaults where it had none it could use) in the place of each that
// settings others could change made. Says which, and what is used instead.
std::vector<LeftBehind> leaveChoicesBehind(const ImageScheduleConfig& record, ImageScheduleConfig& written,
                                           const ImageScheduleConfig& stations, bool stationsOwn);

// Puts a choice left behind into the record as the save wrote it; false for
// a path.
bool takeChoiceLeftBehind(ImageScheduleConfig& record, const LeftBehind& left);

}  // namespace ondaline

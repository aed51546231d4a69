#pragma once

// The operator's own private files in "$XDG_CONFIG_HOME/ondaline/" (else
// "~/.config/ondaline/"), a folder only they may open: each one JSON object
// with an entry for each settings file, by its path. One is used only where
// the whole way to it is the operator's own, as a station's folder must be
// for a secret to go into its settings file, and only they may read it.

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace ondaline {

using PrivateEntry = nlohmann::ordered_json;

// The private file of that name's path.
std::string privateFile(const std::string& name);

// The entry for the settings file `settingsFile` in the private file `name`;
// none where there is none, or where that file is not the operator's own.
std::optional<PrivateEntry> readPrivateEntry(const std::string& name, const std::string& settingsFile);

// Changes the entry for `settingsFile` in the private file `name` with
// `change`, the file written whole and atomically, one change at a time
// among the operator's programs; an entry left empty goes. The folder and
// the file are made only where `adds` (nothing is made only to say that
// nothing is kept). Empty when done, else why not: "the group staff may
// change /home/op".
std::string changePrivateEntry(const std::string& name, const std::string& settingsFile, bool adds,
                               const std::function<void(PrivateEntry& entry)>& change);

}  // namespace ondaline

/*
 * Stores a stream key and an Icecast password, each with the server it goes with, under the
 * settings file's entry in the private file "secrets.json", through private_entries.
 * readPrivateSecrets gives empty secrets when there is no usable entry. changePrivateSecrets
 * applies optional changes and lets the folder and file be made only when a non-empty secret is
 * added.
 */
#include "models/private_secrets.h"

#include "models/private_entries.h"

namespace ondaline {

namespace {

constexpr const char* kFileName = "secrets.json";
constexpr const char* kStreamKey = "streamKey";
constexpr const char* kStreamKeyServer = "streamKeyServer";
constexpr const char* kIcecastPassword = "icecastPassword";
constexpr const char* kIcecastServer = "icecastServer";

std::string textAt(const PrivateEntry& entry, const char* key)
{
    const auto found = entry.find(key);
    // A missing key, or a value that is not a string, reads as empty text.
    return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string{};
}

BoundSecret secretAt(const PrivateEntry& entry, const char* key, const char* server)
{
    return {textAt(entry, key), textAt(entry, server)};
}

// Puts `change` into `entry`, or takes the secret out where it is empty.
void apply(PrivateEntry& entry, const std::optional<BoundSecret>& change, const char* key, const char* server)
{
    if (!change) return;
    // An empty secret removes the secret together with its server, so no server stays without a
    // secret.
    if (change->secret.empty()) {
        entry.erase(key);
        entry.erase(server);
        return;
    }
    entry[key] = change->secret;
    entry[server] = change->server;
}

}  // namespace

std::string privateSecretsFile() { return privateFile(kFileName); }

StationSecrets readPrivateSecrets(const std::string& settingsFile)
{
    const std::optional<PrivateEntry> entry = readPrivateEntry(kFileName, settingsFile);
    // No entry, or a private file that is not the operator's own, gives default secrets.
    if (!entry) return {};
    return {secretAt(*entry, kStreamKey, kStreamKeyServer), secretAt(*entry, kIcecastPassword, kIcecastServer)};
}

std::string changePrivateSecrets(const std::string& settingsFile, const SecretChanges& changes)
{
    if (changes.empty()) return {};
    // Only a non-empty secret counts as an addition; removals alone never make the folder or the
    // file.
    const bool adds = (changes.streamKey && !changes.streamKey->secret.empty()) ||
                      (changes.icecastPassword && !changes.icecastPassword->secret.empty());
    // The change runs under changePrivateEntry's folder lock, on the settings file's entry or an
    // empty object; an entry that ends up empty is erased.
    return changePrivateEntry(kFileName, settingsFile, adds, [&](PrivateEntry& entry) {
        apply(entry, changes.streamKey, kStreamKey, kStreamKeyServer);
        apply(entry, changes.icecastPassword, kIcecastPassword, kIcecastServer);
        // An entry left without secrets goes.
        if (!entry.contains(kStreamKey) && !entry.contains(kIcecastPassword)) entry = PrivateEntry::object();
    });
}

}  // namespace ondaline

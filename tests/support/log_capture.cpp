/*
 * Records how long the shared activity log's text was when the capture was made, and later reads
 * the whole log text again from that offset to split it into messages. A line that begins with a
 * time stamp starts a new message with the stamp cut off. Any other line is joined to the message
 * before it with a newline. contains() and shown() each split the text again on every call, so
 * each sees everything logged up to that moment.
 */
#include "support/log_capture.h"

#include "base/activity_log.h"

#include <algorithm>

namespace ondaline::test {

namespace {
constexpr std::size_t stampLength = 15;  // "[HH:mm:ss.SSS] "
}

// start_ is a character offset into allText(), so messages() begins just after whatever was logged
// before construction.
LogCapture::LogCapture() : start_(ActivityLog::shared().allText().size()) {}

namespace {

bool startsWithStamp(const std::string& line)
{
    return line.size() >= stampLength && line[0] == '[' && line[13] == ']' && line[14] == ' ';
}

}  // namespace

// Whole messages: a line without a time stamp continues the message before it.
std::vector<std::string> LogCapture::messages() const
{
    const std::string text = ActivityLog::shared().allText();
    std::vector<std::string> result;
    std::size_t pos = start_;
    while (pos < text.size()) {
        // pos rests on the newline that ended the previous line; stepping over it keeps that
        // newline out of the next line.
        if (text[pos] == '\n') ++pos;
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        const std::string line = text.substr(pos, end - pos);
        // A first line without a stamp still starts a message, kept whole, because there is no
        // earlier message to join it to.
        if (startsWithStamp(line) || result.empty()) {
            result.push_back(startsWithStamp(line) ? line.substr(stampLength) : line);
        } else {
            result.back() += "\n" + line;
        }
        pos = end;
    }
    return result;
}

bool LogCapture::contains(const std::string& message) const
{
    const auto all = messages();
    return std::find(all.begin(), all.end(), message) != all.end();
}

std::string LogCapture::shown(const std::string& looked) const
{
    const auto all = messages();
    // The line most like it comes first: a failure's message may be cut short.
    const auto alike = [&](const std::string& message) {
        // The length of the shared prefix: for "disk full" against a looked-for "disk fu" this is
        // 7.
        return std::mismatch(message.begin(), message.end(), looked.begin(), looked.end()).first - message.begin();
    };
    // On ties max_element keeps the first message; with no messages it returns end(), and no
    // nearest line is shown.
    const auto nearest = std::ranges::max_element(all, {}, alike);
    std::string text = "looked for: " + looked;
    if (nearest != all.end()) text += "\nnearest: " + *nearest;
    text += "\nlogged:";
    for (const std::string& message : all) text += "\n  " + message;
    return text;
}

}  // namespace ondaline::test

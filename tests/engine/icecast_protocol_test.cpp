#include "engine/icecast/icecast_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

using namespace ondaline;
using namespace ondaline::icecast;

TEST(IcecastRequest, SourceRequestWithDefaultsHasSixLinesAndTheBlankOne)
{
    IcecastConfig icecast;
    icecast.password = "hackme";
    EXPECT_EQ(sourceRequest(icecast, Configuration{}),
              "SOURCE /stream ICE/1.0\r\n"
              "Content-Type: audio/aac\r\n"
              "Authorization: Basic c291cmNlOmhhY2ttZQ==\r\n"
              "User-Agent: Ondaline/1.0.26\r\n"
              "Ice-Audio-Info: ice-bitrate=320;ice-channels=2;ice-samplerate=44100\r\n"
              "Ice-Public: 0\r\n"
              "\r\n");

    icecast.mountPoint = "live";
    icecast.streamName = "Radio Ondes";
    icecast.streamDescription = "Talk & music";
    icecast.streamGenre = "Various";
    icecast.isPublic = true;
    Configuration audio;
    audio.audioBitrate = 96500;
    audio.sampleRate = 22050.9;
    audio.channels = 1;
    EXPECT_EQ(sourceRequest(icecast, audio), "SOURCE /live ICE/1.0\r\n"
                                             "Content-Type: audio/aac\r\n"
                                             "Authorization: Basic c291cmNlOmhhY2ttZQ==\r\n"
                                             "User-Agent: Ondaline/1.0.26\r\n"
                                             "Ice-Audio-Info: ice-bitrate=96;ice-channels=1;ice-samplerate=22050\r\n"
                                             "Ice-Name: Radio Ondes\r\n"
                                             "Ice-Description: Talk & music\r\n"
                                             "Ice-Genre: Various\r\n"
                                             "Ice-Public: 1\r\n"
                                             "\r\n");
    audio.sampleRate = std::numeric_limits<double>::infinity();
    EXPECT_NE(sourceRequest(icecast, audio).find("ice-samplerate=0\r\n"), std::string::npos);
    // A line break in a setting never ends its header, nor the log line.
    icecast.streamName = "Radio\r\nX-Name: 1";
    EXPECT_NE(sourceRequest(icecast, audio).find("Ice-Name: Radio␍␊X-Name: 1\r\n"), std::string::npos);
}

TEST(IcecastRequest, LoggedWithoutCredentials)
{
    IcecastConfig icecast;
    icecast.password = "hackme";
    EXPECT_EQ(withoutCredentials(sourceRequest(icecast, Configuration{})),
              "SOURCE /stream ICE/1.0\r\n"
              "Content-Type: audio/aac\r\n"
              "Authorization: Basic ***\r\n"
              "User-Agent: Ondaline/1.0.26\r\n"
              "Ice-Audio-Info: ice-bitrate=320;ice-channels=2;ice-samplerate=44100\r\n"
              "Ice-Public: 0\r\n"
              "\r\n");
    EXPECT_EQ(withoutCredentials("GET / HTTP/1.0\r\nAuthorization: Basic abc"),
              "GET / HTTP/1.0\r\nAuthorization: Basic ***");
    EXPECT_EQ(withoutCredentials("no credentials"), "no credentials");
}

TEST(IcecastRequest, MountPathsAndBase64)
{
    EXPECT_EQ(mountPath("live"), "/live");
    EXPECT_EQ(mountPath("/live"), "/live");
    EXPECT_EQ(mountPath(""), "/");
    EXPECT_EQ(base64(""), "");
    EXPECT_EQ(base64("f"), "Zg==");
    EXPECT_EQ(base64("fo"), "Zm8=");
    EXPECT_EQ(base64("foo"), "Zm9v");
    EXPECT_EQ(base64("foobar"), "Zm9vYmFy");
    EXPECT_EQ(basicCredentials("source", "p\u00e4ss"), base64("source:p\u00e4ss"));
}

TEST(IcecastRequest, MetadataURLEncodesWhatWouldBreakTheQuery)
{
    EXPECT_EQ(encodeQueryValue("Rock & Roll + Jazz = 100% (Live) #1 Caf\u00e9 - B-side"),
              "Rock%20%26%20Roll%20%2B%20Jazz%20%3D%20100%25%20(Live)%20%231%20Caf%C3%A9%20-%20B-side");
    IcecastConfig icecast;
    icecast.host = "radio.example";
    icecast.port = 8443;
    icecast.mountPoint = "radio";
    icecast.password = "pw";
    EXPECT_EQ(metadataRequest(icecast, "A B"),
              "GET /admin/metadata?mount=/radio&mode=updinfo&song=A%20B&charset=UTF-8 HTTP/1.1\r\n"
              "Host: radio.example:8443\r\n"
              "Authorization: Basic c291cmNlOnB3\r\n"
              "User-Agent: Ondaline/1.0.26\r\n"
              "Connection: close\r\n"
              "\r\n");
}

// A mount holding a line break, a space, "&", "#" or "%" arrives whole, as
// part of the mount, in both requests: no line is broken, no header added.
TEST(IcecastRequest, MountIsEncodedForEachRequest)
{
    IcecastConfig icecast;
    icecast.host = "radio.example";
    icecast.password = "pw";
    const Configuration audio;
    for (const auto& [mount, path, query] :
         {std::tuple{"/live me\r\nX-Injected: yes", "/live%20me%0D%0AX-Injected:%20yes",
                     "/live%20me%0D%0AX-Injected:%20yes"},
          std::tuple{"rock & roll #1 100%", "/rock%20&%20roll%20%231%20100%25", "/rock%20%26%20roll%20%231%20100%25"},
          std::tuple{"/caf\u00e9+jazz", "/caf%C3%A9+jazz", "/caf%C3%A9%2Bjazz"}}) {
        SCOPED_TRACE(mount);
        icecast.mountPoint = mount;
        for (const std::string& request : {sourceRequest(icecast, audio), metadataRequest(icecast, "Song")}) {
            // Every line ends in CR LF, and no CR or LF is found elsewhere.
            std::size_t lines = 0;
            for (std::size_t at = 0; (at = request.find_first_of("\r\n", at)) != std::string::npos; at += 2, ++lines)
                ASSERT_EQ(request.compare(at, 2, "\r\n"), 0) << at;
            EXPECT_EQ(lines, request.starts_with("SOURCE") ? 7u : 6u);
        }
        EXPECT_TRUE(sourceRequest(icecast, audio).starts_with("SOURCE " + std::string(path) + " ICE/1.0\r\n"));
        EXPECT_TRUE(metadataRequest(icecast, "Song")
                        .starts_with("GET /admin/metadata?mount=" + std::string(query) +
                                     "&mode=updinfo&song=Song&charset=UTF-8 HTTP/1.1\r\n"));
    }
}

TEST(IcecastReply, DecidedByTheStatusCodeOfTheFirstLine)
{
    using Verdict = Reply::Verdict;
    EXPECT_EQ(judgeReply("HTTP/1.0 200 OK\r\n\r\n").verdict, Verdict::accepted);
    EXPECT_EQ(judgeReply("ICE/1.0 200 OK\r\n\r\n").verdict, Verdict::accepted);
    EXPECT_EQ(judgeReply("HTTP/1.0 401 Authentication Required\r\n\r\n").message,
              "Icecast: Authentication failed — check password");
    EXPECT_EQ(judgeReply("HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\n").message,
              "Icecast: Mount point in use or forbidden");
    // A header value holding 200 is no acceptance.
    const std::string sneaky = "HTTP/1.0 500 Internal Server Error\r\nX-Note: 200 401\r\n\r\n";
    EXPECT_EQ(judgeReply(sneaky).verdict, Verdict::rejected);
    EXPECT_EQ(judgeReply(sneaky).message, "Icecast: Server rejected connection — " + sneaky);
    EXPECT_EQ(judgeReply("HTTP/1.0 2000 OK\r\n").verdict, Verdict::rejected);
    const std::string longReply = "HTTP/1.0 404 " + std::string(200, 'x');
    EXPECT_EQ(judgeReply(longReply).message, "Icecast: Server rejected connection — " + longReply.substr(0, 100));
    EXPECT_EQ(judgeReply("\u00e9" + std::string(150, 'y')).message.size(),
              std::string("Icecast: Server rejected connection — ").size() + 2 + 99);

    EXPECT_EQ(headerEnd("HTTP/1.0 200 OK\r\n\r\nrest"), 19u);
    EXPECT_EQ(headerEnd("HTTP/1.0 200 OK\n\n"), 17u);
    EXPECT_EQ(headerEnd("HTTP/1.0 200 OK\r\n"), std::nullopt);
}

TEST(IcecastMetadataReply, UpdatedWhenItHolds200ElseItsStart)
{
    const auto updated = judgeMetadataReply("HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<iceresponse/>");
    ASSERT_TRUE(updated);
    EXPECT_TRUE(updated->updated);
    const std::string refused = "HTTP/1.0 401 Authentication Required\r\n\r\n" + std::string(100, 'x');
    const auto excerpt = judgeMetadataReply(refused);
    ASSERT_TRUE(excerpt);
    EXPECT_FALSE(excerpt->updated);
    EXPECT_EQ(excerpt->excerpt, refused.substr(0, 80));
    EXPECT_FALSE(judgeMetadataReply("HTTP/1.0 400 \xc3\x28\r\n\r\n"));  // not UTF-8: not logged
}

// Found by fuzzing: the excerpt was the first 80 bytes, which could end
// inside a character and put broken UTF-8 into the activity log.
TEST(IcecastMetadataReply, ExcerptNeverCutsACharacter)
{
    const std::string reply = "HTTP/1.0 404 " + std::string(66, 'x') + "\u6a9e" + "yyyy";
    const auto excerpt = judgeMetadataReply(reply);
    ASSERT_TRUE(excerpt);
    EXPECT_EQ(excerpt->excerpt, "HTTP/1.0 404 " + std::string(66, 'x') + "\u6a9e");
}

TEST(ADTS, HeaderBytesAsTheStandardLaysThemOut)
{
    const Bytes payload(371, 0x55);
    auto frame = buildADTSFrame(payload, 44100, 2);
    ASSERT_TRUE(frame);
    EXPECT_EQ(Bytes(frame->begin(), frame->begin() + 7), (Bytes{0xFF, 0xF1, 0x50, 0x80, 0x2F, 0x5F, 0xFC}));
    EXPECT_EQ(frame->size(), 378u);
    const Bytes mono48k = *buildADTSFrame(payload, 48000, 1);
    EXPECT_EQ(Bytes(mono48k.begin(), mono48k.begin() + 7), (Bytes{0xFF, 0xF1, 0x4C, 0x40, 0x2F, 0x5F, 0xFC}));
    const Bytes eight = *buildADTSFrame(payload, 44100, 8);
    EXPECT_EQ(Bytes(eight.begin(), eight.begin() + 7), (Bytes{0xFF, 0xF1, 0x51, 0xC0, 0x2F, 0x5F, 0xFC}));
    EXPECT_TRUE(buildADTSFrame(Bytes(8184), 44100, 2));
    EXPECT_FALSE(buildADTSFrame(Bytes(8185), 44100, 2));
}

TEST(ADTS, EveryRateIndexAndChannelCountReadsBack)
{
    const double rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    for (int index = 0; index < 12; ++index) {
        for (std::uint32_t channels = 0; channels <= 9; ++channels) {
            const Bytes payload(100 + index * 10 + channels, 0);
            const Bytes frame = *buildADTSFrame(payload, rates[index], channels);
            EXPECT_EQ((frame[2] >> 2) & 0x0F, index);
            EXPECT_EQ((frame[2] >> 6) & 0x03, 1);  // AAC LC
            EXPECT_EQ(((frame[2] & 1) << 2) | (frame[3] >> 6), std::min<std::uint32_t>(channels, 7));
            const std::size_t length = ((frame[3] & 3u) << 11) | (frame[4] << 3) | (frame[5] >> 5);
            EXPECT_EQ(length, frame.size());
            EXPECT_EQ(((frame[5] & 0x1F) << 6) | (frame[6] >> 2), 0x7FF);
        }
    }
    EXPECT_EQ((buildADTSFrame(Bytes(1), 7350, 2)->at(2) >> 2) & 0x0F, 4);
    EXPECT_EQ((buildADTSFrame(Bytes(1), 44100.5, 2)->at(2) >> 2) & 0x0F, 4);
    EXPECT_EQ((buildADTSFrame(Bytes(1), std::nan(""), 2)->at(2) >> 2) & 0x0F, 4);
}

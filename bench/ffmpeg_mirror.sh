#!/usr/bin/env bash
# ffmpeg doing what the engine does, with the engine's encoder settings
# (src/platform/codec/aac_encoder.cpp, h264_encoder.cpp): the one place the
# comparison scripts and the latency probe take ffmpeg's command line from.
#
#   bench/ffmpeg_mirror.sh AUDIO VIDEO OUTPUT
#     AUDIO   file=PATH   interleaved stereo 32-bit float at 44.1 kHz read at
#                         its own pace (-re); the stream lasts as long
#             stdin       the same on standard input, as it comes
#     VIDEO   none | black | still=PNG | overlays=PNG,SONG_FILE,CRAWLER_FILE
#             (overlays: the still with spectrum bars, the song's two lines
#             and the crawler bar scrolling 2 px a frame, where the engine
#             draws them)
#     OUTPUT  rtmp://… (FLV) or icecast://source:PASSWORD@HOST:PORT/MOUNT (ADTS)
#   CRAWLER_FILE holds the crawler's text on one line, as the engine joins the
#   lines of its file; ONDALINE_FONT_FILE, when set, spares the font look-up
#   (the engine's Helvetica-Bold is fontconfig's match for Helvetica:bold).
#   ONDALINE_FFMPEG_SAME=1 also gives ffmpeg the two settings whose defaults
#   the engine does not keep: the fast AAC coder without intensity stereo, and
#   one libx264 thread without slices.
#
# The still is decoded and scaled once and then repeated (loop filter, paced
# by the realtime filter), the cheapest way ffmpeg has to send a still.
set -euo pipefail
[[ $# -eq 3 ]] || { sed -n '2,20p' "$0" >&2; exit 2; }
audio=$1 video=$2 output=$3

aac=(-c:a aac -profile:a aac_low -b:a 320k -ar 44100 -ac 2)
x264=(-c:v libx264 -preset veryfast -tune zerolatency -profile:v main -level 3.1
  -b:v 1200k -maxrate 1500k -bufsize 1500k -bf 0
  -x264-params scenecut=0:keyint=1000:min-keyint=1000 -forced-idr 1
  -force_key_frames 'expr:eq(n,0)+eq(mod(n+1,48),0)'
  -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv)
if [[ ${ONDALINE_FFMPEG_SAME:-0} == 1 ]]; then
  aac+=(-aac_coder fast -aac_is 0)
  x264=("${x264[@]/scenecut=0:/threads=1:sliced-threads=0:scenecut=0:}" -threads 1)
fi
rate=24000/1001

args=(-hide_banner -nostdin -loglevel error)
case $audio in
  file=*) args+=(-re -f f32le -ar 44100 -ac 2 -i "${audio#file=}") ;;
  stdin) args+=(-f f32le -ar 44100 -ac 2 -i pipe:0) ;;
  *) echo "ffmpeg_mirror: unknown audio $audio" >&2; exit 2 ;;
esac

still_chain() {  # the picture, stretched to the frame as the engine does, once
  echo "[1:v]scale=1280:720:out_color_matrix=bt709:out_range=tv,format=yuv420p,loop=loop=-1:size=1,setpts=N*1001/24000/TB,fps=$rate,realtime"
}

case $video in
  none)
    args+=(-map 0:a "${aac[@]}")
    ;;
  black)
    args+=(-re -f lavfi -i "color=c=black:s=1280x720:r=$rate" -map 0:a -map 1:v "${aac[@]}" "${x264[@]}")
    ;;
  still=*)
    args+=(-i "${video#still=}" -filter_complex "$(still_chain)[v]" -map 0:a -map '[v]' "${aac[@]}" "${x264[@]}")
    ;;
  overlays=*)
    IFS=, read -r picture song crawler <<<"${video#overlays=}"
    font=${ONDALINE_FONT_FILE:-$(fc-match -f '%{file}' 'Helvetica:bold')}
    text="fontfile=$font:fontcolor=white"
    # The engine's layout (models/overlay_configs.h) measured from the top:
    # bars 400×300 at (40, 320), 80 % opaque; song lines of 24 px with their
    # baselines at 651 and 682; crawler bar 36 px high at 644, black at 70 %,
    # text of 22 px.
    IFS=$'\n' read -r -d '' line1 line2 <"$song" || true
    graph="[0:a]asplit=2[aout][aviz];"
    graph+="[aviz]showfreqs=s=400x300:mode=bar:ascale=log:fscale=log:win_size=2048:overlap=0.5,colorchannelmixer=aa=0.8[bars];"
    graph+="$(still_chain)[bg];"
    graph+="[bg][bars]overlay=x=40:y=320:format=yuv420:eof_action=repeat,"
    graph+="drawtext=$text:fontsize=24:x=290:y=651-ascent:text='$line1',"
    graph+="drawtext=$text:fontsize=24:x=290:y=682-ascent:text='$line2',"
    graph+="drawbox=x=0:y=644:w=1280:h=36:color=black@0.7:t=fill,"
    graph+="drawtext=$text:fontsize=22:textfile=$crawler:x=1280-mod(2*n\\,tw):y=644+(36-th)/2,"
    graph+="drawtext=$text:fontsize=22:textfile=$crawler:x=1280-mod(2*n\\,tw)-tw:y=644+(36-th)/2[v]"
    args+=(-i "$picture" -filter_complex "$graph" -map '[aout]' -map '[v]' "${aac[@]}" "${x264[@]}")
    ;;
  *) echo "ffmpeg_mirror: unknown video $video" >&2; exit 2 ;;
esac
# Stops with the audio: after the file's length (the still's loop would go
# on), or when standard input closes.
case $audio in
  file=*) args+=(-t "$(($(stat -c %s "${audio#file=}") / (44100 * 8)))") ;;
  stdin) [[ $video == none ]] || args+=(-shortest) ;;
esac

case $output in
  rtmp://*) args+=(-f flv "$output") ;;
  icecast://*) args+=(-f adts -content_type audio/aac "$output") ;;
  *) echo "ffmpeg_mirror: unknown output $output" >&2; exit 2 ;;
esac
exec ffmpeg "${args[@]}"

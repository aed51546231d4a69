#!/usr/bin/env bash
# Whole-process cost of the harness beside ffmpeg doing the same job with the
# same encoders (bench/ffmpeg_mirror.sh) twice: with ffmpeg's defaults for the
# AAC search and libx264's threads ("mirror"), and with the engine's settings
# for those as well ("same"); each for N seconds of a 440 Hz tone (AAC-LC
# 320 kb/s, 44.1 kHz stereo) to a private peer:
#   icecast   audio only, to icecast2
#   still     RTMP to nginx-rtmp with the still picture (H.264 1280×720,
#             24000/1001 fps, 1200 kb/s, key frame every 48)
#   overlays  the same with the spectrum bars, the crawler and the song text
# For each: CPU time (user+system), peak RSS and voluntary context switches a
# second as the kernel counted them for the process (bench/process_usage.py),
# and ours/ffmpeg. Over RTMP it also checks from the peer's recordings that
# all three sent as many frames, and whether the x264 settings match.
#
#   bench/compare_process.sh [seconds] [build dir] [job...]
#   (defaults: 60, build, all three; run after scripts/test or scripts/run
#   has built the harness)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build}
shift $(($# < 2 ? $# : 2))
if [[ $# -gt 0 ]]; then jobs=("$@"); else jobs=(icecast still overlays); fi
harness=$build/bin/ondaline-harness
[[ -x $harness ]] || { echo "no $harness: build first" >&2; exit 1; }

source bench/start_peers.sh

# The inputs: for ffmpeg the harness's tone sample for sample (float, both
# channels, amplitude 10^(-12/20)), a 1920×1080 still (stretched to 1280×720
# by both), the song's two lines, the crawler file and, for ffmpeg, its text
# joined as the engine joins it.
tone=$work/tone.f32
ffmpeg -v error -f lavfi -i "aevalsrc=0.251189*sin(2*PI*440*t)|0.251189*sin(2*PI*440*t):s=44100:d=$seconds" \
  -f f32le -c:a pcm_f32le "$tone"
still=$work/still.png
ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:duration=1" -frames:v 1 "$still"
printf 'Radio Ondes\nLate Night Jazz\n' >"$work/song.txt"
printf 'Station news\nWeather: sunny\n' >"$work/crawler.txt"
printf 'Station news \xe2\x97\x86 Weather: sunny \xe2\x97\x86 ' >"$work/crawler-line.txt"
ONDALINE_FONT_FILE=$(fc-match -f '%{file}' 'Helvetica:bold')
export ONDALINE_FONT_FILE

icecast_url="icecast://source:$ONDALINE_ICECAST_SOURCE_PASSWORD@127.0.0.1:$ONDALINE_ICECAST_PORT"
ours_args() {  # the harness's options for a job
  local common=(--source tone --tone-hz 440 --tone-dbfs -12 --bitrate 320000 --seconds "$seconds")
  case $1 in
    icecast) echo --mode icecast --host 127.0.0.1 --port "$ONDALINE_ICECAST_PORT" --mount /ours.aac \
      --password "$ONDALINE_ICECAST_SOURCE_PASSWORD" "${common[@]}" ;;
    still) echo --mode rtmp --url "$ONDALINE_RTMP_URL" --key ours-still "${common[@]}" --image "$still" ;;
    overlays) echo --mode rtmp --url "$ONDALINE_RTMP_URL" --key ours-overlays "${common[@]}" --image "$still" \
      --bars --crawler "$work/crawler.txt" ;;
  esac
}
ffmpeg_args() {
  case $1 in
    icecast) echo "file=$tone" none "$icecast_url/ffmpeg${2:-}.aac" ;;
    still) echo "file=$tone" "still=$still" "$ONDALINE_RTMP_URL/ffmpeg${2:-}-still" ;;
    overlays) echo "file=$tone" "overlays=$still,$work/song.txt,$work/crawler-line.txt" \
      "$ONDALINE_RTMP_URL/ffmpeg${2:-}-overlays" ;;
  esac
}

# "user sys rss_kB wall exit" of one run; its output in $work/<name>.log.
measure() {
  local name=$1
  shift
  python3 bench/process_usage.py "$work/$name.log" "$@"
}

# The recording's audio and video packet counts, and a digest of its x264
# options.
recording() {
  local files=("$ONDALINE_RTMP_RECORD_DIR/$1"-*.flv)
  [[ -f ${files[0]} ]] || { printf 'no recording\nnone\n'; return; }
  ffprobe -v error -count_packets -show_entries stream=codec_type,nb_read_packets -of csv=p=0 "${files[0]}" |
    sort | tr '\n' ' '
  echo
  strings "${files[0]}" | awk '/options: / && !found { sub(/.*options: /, ""); print; found = 1 }' | md5sum | cut -c1-8
}

printf '\n%s, %s cores, %s\n' "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')" "$(nproc)" \
  "$(ffmpeg -version | head -1 | cut -d' ' -f1-3)"
rows=()
for job in "${jobs[@]}"; do
  load_before=$(cut -d' ' -f1 /proc/loadavg)
  # The song text is a separate option so that it keeps its blank and "\n".
  song=()
  [[ $job == overlays ]] && song=(--song 'Radio Ondes\nLate Night Jazz')
  # shellcheck disable=SC2046
  read -r o_user o_sys o_rss _ o_exit o_csw < <(measure "ours-$job" "$harness" $(ours_args "$job") "${song[@]}")
  # shellcheck disable=SC2046
  read -r f_user f_sys f_rss _ f_exit f_csw < <(measure "ffmpeg-$job" bench/ffmpeg_mirror.sh $(ffmpeg_args "$job"))
  # shellcheck disable=SC2046
  read -r s_user s_sys s_rss _ s_exit s_csw < <(ONDALINE_FFMPEG_SAME=1 measure "ffmpeg-same-$job" \
    bench/ffmpeg_mirror.sh $(ffmpeg_args "$job" -same))
  load_after=$(cut -d' ' -f1 /proc/loadavg)
  grep -q 'stream went live and ended in order' "$work/ours-$job.log" || o_exit="$o_exit (stream failed)"
  [[ $o_exit == 0 && $f_exit == 0 && $s_exit == 0 ]] || {
    echo "$job: harness exit $o_exit, ffmpeg exit $f_exit, same-settings ffmpeg exit $s_exit" >&2
    tail -5 "$work/ours-$job.log" "$work/ffmpeg-$job.log" "$work/ffmpeg-same-$job.log" >&2
    exit 1
  }
  self_rss=$(grep -o 'peak RSS [0-9]*' "$work/ours-$job.log" | grep -o '[0-9]*$')
  echo "$job: load average $load_before before, $load_after after; harness's own peak RSS line: $self_rss kB"
  if [[ $job != icecast ]]; then
    ours_rec=$(recording "ours-$job")
    theirs_rec=$(recording "ffmpeg-$job")
    same_rec=$(recording "ffmpeg-same-$job")
    echo "$job: packets sent (from the recordings): ours $(head -1 <<<"$ours_rec"), ffmpeg $(head -1 <<<"$theirs_rec")," \
      "same-settings ffmpeg $(head -1 <<<"$same_rec")"
    [[ $(tail -1 <<<"$ours_rec") == $(tail -1 <<<"$same_rec") ]] && same=same || same=different
    echo "$job: x264 options, ours and same-settings ffmpeg: $same"
  fi
  rows+=("$(awk -v job="$job" -v s="$seconds" -v ou="$o_user" -v os="$o_sys" -v orss="$o_rss" -v ocsw="$o_csw" \
    -v fu="$f_user" -v fs="$f_sys" -v frss="$f_rss" -v fcsw="$f_csw" \
    -v su="$s_user" -v ss="$s_sys" -v srss="$s_rss" -v scsw="$s_csw" 'BEGIN {
      oc = ou + os; fc = fu + fs; sc = su + ss
      printf "| %s | %.1f | %.1f | %.1f | %.2f | %.2f | %.1f | %.1f | %.1f | %.0f | %.0f | %.0f |", job, oc, fc, sc,
        oc / fc, oc / sc, orss / 1024, frss / 1024, srss / 1024, ocsw / s, fcsw / s, scsw / s }')")
done

printf '\n%s s of streaming per run; CPU seconds, peak RSS in MiB, voluntary context switches a second.\n\n' \
  "$seconds"
echo "| job | CPU ours | CPU mirror | CPU same | ours/mirror | ours/same | RSS ours | RSS mirror | RSS same |" \
  "switches/s ours | mirror | same |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"

#!/bin/sh
# Writes small clips in several containers as the fuzz seed corpus.
# Usage: make_seed_corpus.sh <ffmpeg> <folder>
set -e
ffmpeg="$1"
out="$2"
mkdir -p "$out"
src="-nostdin -y -v error -f lavfi -i testsrc=size=32x24:rate=10 -t 0.4"
"$ffmpeg" $src -c:v mpeg4 "$out/clip.mp4"
"$ffmpeg" $src -c:v mpeg4 -metadata:s:v rotate=90 "$out/rotated.mp4"
"$ffmpeg" $src -c:v mpeg4 "$out/clip.mkv"
"$ffmpeg" $src -c:v mjpeg "$out/clip.avi"
"$ffmpeg" $src -c:v libx264 -pix_fmt yuv420p -bf 2 "$out/clip_h264.mp4"
"$ffmpeg" -nostdin -y -v error -f lavfi -i sine=duration=0.1 "$out/tone.wav"
